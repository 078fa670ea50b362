#!/usr/bin/env bash
# Starts Veskar: the desktop window (with an archive when one is given). Without a display the
# window cannot open, so the built page is served on 127.0.0.1 instead.
# Usage: scripts/run.sh [archive]
set -euo pipefail
args=()
if [ $# -gt 0 ] && [ -n "$1" ]; then
  # Keep the archive's path valid after the change of folder below.
  args=("$(realpath -m -- "$1")")
fi
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: the Veskar window needs one (X11 or Wayland)."
  echo "Serving the page on 127.0.0.1 instead (port ${PORT:-8080}; PORT=… picks another); open it in a browser."
  exec node web/scripts/serve.mjs "${PORT:-8080}"
fi
cmake -S . -B build/native -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/native -j"$(nproc)" --target veskar
exec build/native/veskar "${args[@]}"
