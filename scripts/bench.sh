#!/usr/bin/env bash
# Runs the benchmarks and prints their figures. No benchmark asserts a time.
set -euo pipefail
cd "$(dirname "$0")/.."
(cd web && npm run --silent bench)
# Desktop window: start to first paint and memory, beside headless Chromium.
cmake -S . -B build/native -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/native -j"$(nproc)" --target veskar >/dev/null
WEBKIT_DISABLE_DMABUF_RENDERER=1 xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- \
  node shell/bench/startup.mjs 2>/dev/null
# Desktop window: a second launch's hand-over, cold start to verdict, a 100k-entry ZIP handed over.
WEBKIT_DISABLE_DMABUF_RENDERER=1 xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- \
  node shell/bench/handover.mjs 2>/dev/null
# Desktop window: memory after five opens of a 100,000-entry archive.
WEBKIT_DISABLE_DMABUF_RENDERER=1 xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- \
  node shell/bench/reopen.mjs 2>/dev/null
# Desktop window: extract-all of 10,000 small files and of 640 MiB stored, beside bsdtar -xf,
# on a quiet machine and with a busy loop on every core.
for load in "" --busy; do
  WEBKIT_DISABLE_DMABUF_RENDERER=1 xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- \
    node shell/bench/extract.mjs ${load:+"$load"} 2>/dev/null
done
# Native: asset table, page server and permission check (built by `make build`).
build/native/shell/config/veskar-config-bench
