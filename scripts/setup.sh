#!/usr/bin/env bash
# Installs everything the build and the tests need on Debian 12. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

DEBS=(
  # native build
  build-essential patch cmake pkg-config git ca-certificates libgtest-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libbrotli-dev libssl-dev nlohmann-json3-dev libgumbo-dev libpng-dev zlib1g-dev
  clang libclang-rt-14-dev clang-format clang-tidy ccache shellcheck
  # engine (WebAssembly) build
  emscripten node-acorn dpkg-dev
  # page build and tests
  nodejs npm chromium chromium-headless-shell
  # real archive tools for fixtures and comparisons
  zip unzip p7zip-full libarchive-tools zstd cpio xorriso binutils python3
  # desktop tests
  xvfb xauth dbus dbus-x11 webkit2gtk-driver at-spi2-core
  haskell-gtk-sni-tray-utils imagemagick x11-utils
  # desktop integration: checking the installed entry
  desktop-file-utils
  # fonts for what the window shows: Korean, Japanese and Chinese names, and the icon characters
  fonts-noto-cjk fonts-noto-color-emoji
)

missing=()
for p in "${DEBS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# node and npm may come from elsewhere; only ask apt for them when absent
if command -v node >/dev/null && command -v npm >/dev/null; then
  tmp=(); for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || tmp+=("$p"); done
  missing=("${tmp[@]+"${tmp[@]}"}")
fi
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm packages, exactly as locked. Install scripts stay off: the static-site emulator pulls in a
# credential-store addon (used only for deploying) whose script downloads or compiles a binary; every
# package we run ships its native part as a prebuilt optional dependency instead.
if [ ! -d web/node_modules ] || [ web/package-lock.json -nt web/node_modules/.package-lock.json ]; then
  (cd web && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
fi
# make's record that set-up ran (a later `make run` skips it until this script or the lockfile changes).
mkdir -p build/stamps && touch build/stamps/setup
echo "setup: done"
