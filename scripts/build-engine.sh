#!/usr/bin/env bash
# shellcheck disable=SC2155,SC2016,SC2209 # kept as is: an edit below the deps marker rebuilds every library
# Builds the archive engine: libarchive with zlib, bzip2, liblzma and mbedTLS, from
# Debian source packages, to WebAssembly (for the web build) and natively (for ctest).
#
# Usage: scripts/build-engine.sh [wasm|native|all|seeds|print-wasm-dir|print-native-prefix]
#   wasm   (default) build web/src/engine/native into libarchive.wasm + libarchive.mjs
#   native build the same libraries with the host compiler (static, for the glue's tests)
#   seeds  write the configure results of the latest builds into scripts/engine-cache/,
#          where later cold builds start from them (every check compiles with emcc)
#
# Everything lands in ${VESKAR_CACHE:-$HOME/.cache/veskar}/engine, keyed by the content
# of this script and the files it reads, so a second build only checks the key.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
mode="${1:-wasm}"

# deps:begin
# Exact source versions (Debian 12, and Debian 13 for libarchive 3.7).
ZLIB_VERSION="1:1.2.13.dfsg-1"
BZIP2_VERSION="1.0.8-5"
XZ_VERSION="5.4.1-1+deb12u1"
MBEDTLS_VERSION="2.28.3-1"
LIBARCHIVE_VERSION="3.7.4-4+deb13u1"

cache_root="${VESKAR_CACHE:-$HOME/.cache/veskar}/engine"
seed_dir="$root/scripts/engine-cache"
glue_dir="$root/web/src/engine/native"
jobs="$(nproc)"

shopt -s nullglob
hash_of() { cat "$@" | sha256sum | cut -c1-16; }
# The libraries depend on the part of this script between the deps markers and on the
# configure seeds; the linked engine on the whole script and the glue sources too.
deps_key="$( (sed -n '/^# deps:begin/,/^# deps:end/p' "$0"; cat "$seed_dir"/*) | sha256sum | cut -c1-16)"
wasm_key="$(hash_of "$0" "$seed_dir"/* "$glue_dir"/*.cpp "$glue_dir"/*.h)"
src_dir="$cache_root/src"
wasm_deps="$cache_root/wasm-deps-$deps_key"
native_deps="$cache_root/native-deps-$deps_key"
wasm_out="$cache_root/wasm-$wasm_key"

case "$mode" in
  print-wasm-dir) echo "$wasm_out"; exit 0 ;;
  print-native-prefix) echo "$native_deps"; exit 0 ;;
esac

log() { echo "build-engine: $*" >&2; }

# emcc runs its JS tools with node, which must find Debian's acorn.
export NODE_PATH="/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}"
# Keep configure checks and programs quiet and locale-independent.
export LC_ALL=C

fetch_sources() {
  local stamp="$src_dir/.fetched-$(echo "$ZLIB_VERSION $BZIP2_VERSION $XZ_VERSION $MBEDTLS_VERSION $LIBARCHIVE_VERSION" | sha256sum | cut -c1-16)"
  [ -f "$stamp" ] && return 0
  if ! apt-cache showsrc libarchive 2>/dev/null | grep -qx "Version: $LIBARCHIVE_VERSION"; then
    # Source entries only: nothing installed changes, apt only learns the sources. The
    # mirror is the one this machine already installs Debian's own packages from.
    local list=/etc/apt/sources.list.d/veskar-src.sources codename mirror
    codename="$(. /etc/os-release && echo "$VERSION_CODENAME")"
    mirror="$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Identifier: Packages' |
      awk -v c="$codename" '$2 == c { print $1; exit }')"
    [ -n "$mirror" ] || { log "no Debian mirror for $codename in apt's sources"; exit 1; }
    log "adding $list"
    local sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
    printf '%s\n' "Types: deb-src" "URIs: $mirror" \
      "Suites: $codename $codename-updates trixie" "Components: main" \
      "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" | $sudo tee "$list" >/dev/null
    $sudo apt-get update -qq
  fi
  rm -rf "$src_dir"; mkdir -p "$src_dir"
  (cd "$src_dir" && apt-get source -qq \
    "zlib=$ZLIB_VERSION" "bzip2=$BZIP2_VERSION" "xz-utils=$XZ_VERSION" \
    "mbedtls=$MBEDTLS_VERSION" "libarchive=$LIBARCHIVE_VERSION" >/dev/null 2>"$src_dir/fetch.log") ||
    { cat "$src_dir/fetch.log" >&2; exit 1; }
  touch "$stamp"
}

# The unpacked folder of one source package.
srcdir_of() { find "$src_dir" -maxdepth 1 -mindepth 1 -type d -name "$1-*" | head -n1; }

# build_deps <prefix> <tool: wasm|native>
build_deps() {
  local prefix="$1" tool="$2" work="$1.work"
  local cc ar cmake_wrap=() conf_wrap=() host=() cflags
  if [ "$tool" = wasm ]; then
    cc=emcc; ar=emar; cmake_wrap=(emcmake); conf_wrap=(emconfigure); cflags="-O2"
    host=(--host=wasm32-unknown-emscripten)
  else
    cc="${CC:-cc}"; ar=ar; cflags="-O2 -fPIC -g"
  fi
  rm -rf "$prefix" "$work"; mkdir -p "$prefix/include" "$prefix/lib" "$work"

  log "$tool: zlib"
  local z; z="$(srcdir_of zlib)"
  (cd "$work" && mkdir zlib && cd zlib &&
    for f in adler32 crc32 deflate infback inffast inflate inftrees trees zutil compress uncompr gzclose gzlib gzread gzwrite; do
      echo "$z/$f.c"; done | xargs -P "$jobs" -I{} sh -c "$cc $cflags -DHAVE_UNISTD_H -DHAVE_STDARG_H -c {} -o \$(basename {} .c).o" &&
    $ar rcs "$prefix/lib/libz.a" ./*.o)
  cp "$z/zlib.h" "$z/zconf.h" "$prefix/include/"

  log "$tool: bzip2"
  local b; b="$(srcdir_of bzip2)"
  (cd "$work" && mkdir bzip2 && cd bzip2 &&
    for f in blocksort huffman crctable randtable compress decompress bzlib; do
      echo "$b/$f.c"; done | xargs -P "$jobs" -I{} sh -c "$cc $cflags -D_FILE_OFFSET_BITS=64 -c {} -o \$(basename {} .c).o" &&
    $ar rcs "$prefix/lib/libbz2.a" ./*.o)
  cp "$b/bzlib.h" "$prefix/include/"

  log "$tool: liblzma"
  local x; x="$(srcdir_of xz-utils)"
  local xz_cache="$work/xz.config.cache"
  [ -f "$seed_dir/xz-$tool.config.cache" ] && cp "$seed_dir/xz-$tool.config.cache" "$xz_cache"
  mkdir -p "$work/xz"
  xz_configure() {
    CFLAGS="$cflags" "${conf_wrap[@]}" "$x/configure" --cache-file="$xz_cache" "${host[@]}" \
      --prefix="$prefix" --enable-static --disable-shared --disable-threads \
      --disable-xz --disable-xzdec --disable-lzmadec --disable-lzmainfo --disable-lzma-links \
      --disable-scripts --disable-doc --disable-nls --disable-rpath >"$work/xz.log" 2>&1
  }
  # A seed from other flags is refused by configure: then check everything afresh.
  (cd "$work/xz" && { xz_configure || { log "$tool: xz seed refused, configuring afresh"; : >"$xz_cache"; xz_configure; }; } &&
    "${conf_wrap[@]/emconfigure/emmake}" make -j"$jobs" -C src/liblzma >>"$work/xz.log" 2>&1 &&
    make -C src/liblzma install >>"$work/xz.log" 2>&1) || { tail -n 40 "$work/xz.log" >&2; exit 1; }
  cp "$xz_cache" "$prefix/xz.config.cache"

  log "$tool: mbedtls"
  local m; m="$(srcdir_of mbedtls)"
  (cd "$work" && "${cmake_wrap[@]}" cmake -S "$m" -B mbedtls -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_C_FLAGS="$cflags" -DCMAKE_INSTALL_PREFIX="$prefix" \
      -DENABLE_PROGRAMS=OFF -DENABLE_TESTING=OFF -DUSE_SHARED_MBEDTLS_LIBRARY=OFF \
      -DUSE_STATIC_MBEDTLS_LIBRARY=ON -DMBEDTLS_FATAL_WARNINGS=OFF >"$work/mbedtls.log" 2>&1 &&
    cmake --build mbedtls -j"$jobs" --target mbedcrypto >>"$work/mbedtls.log" 2>&1) ||
    { tail -n 40 "$work/mbedtls.log" >&2; exit 1; }
  cp -r "$m/include/mbedtls" "$m/include/psa" "$prefix/include/"
  cp "$work/mbedtls/library/libmbedcrypto.a" "$prefix/lib/"

  log "$tool: libarchive"
  local a; a="$(srcdir_of libarchive)"
  local seed=()
  [ -f "$seed_dir/libarchive-$tool.cmake" ] && seed=(-C "$seed_dir/libarchive-$tool.cmake")
  (cd "$work" && "${cmake_wrap[@]}" cmake "${seed[@]}" -S "$a" -B libarchive -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_C_FLAGS="$cflags" -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_FIND_ROOT_PATH="$prefix" -DBUILD_SHARED_LIBS=OFF \
      -DZLIB_INCLUDE_DIR="$prefix/include" -DZLIB_LIBRARY="$prefix/lib/libz.a" \
      -DBZIP2_INCLUDE_DIR="$prefix/include" -DBZIP2_LIBRARY_RELEASE="$prefix/lib/libbz2.a" \
      -DLIBLZMA_INCLUDE_DIR="$prefix/include" -DLIBLZMA_LIBRARY="$prefix/lib/liblzma.a" \
      -DMBEDTLS_INCLUDE_DIRS="$prefix/include" -DMBEDCRYPTO_LIBRARY="$prefix/lib/libmbedcrypto.a" \
      -DMBEDTLS_LIBRARY="$prefix/lib/libmbedcrypto.a" -DMBEDX509_LIBRARY="$prefix/lib/libmbedcrypto.a" \
      -DENABLE_MBEDTLS=ON -DENABLE_OPENSSL=OFF -DENABLE_NETTLE=OFF -DENABLE_CNG=OFF \
      -DENABLE_ZLIB=ON -DENABLE_BZip2=ON -DENABLE_LZMA=ON -DENABLE_ZSTD=OFF -DENABLE_LZ4=OFF \
      -DENABLE_LZO=OFF -DENABLE_LIBB2=OFF -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF \
      -DENABLE_PCREPOSIX=OFF -DENABLE_PCRE2POSIX=OFF -DENABLE_LIBGCC=OFF -DENABLE_ICONV=ON \
      -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_UNZIP=OFF \
      -DENABLE_XATTR=OFF -DENABLE_ACL=OFF -DENABLE_TEST=OFF -DENABLE_COVERAGE=OFF \
      -DENABLE_WERROR=OFF -DENABLE_INSTALL=OFF >"$work/libarchive.log" 2>&1) ||
    { tail -n 40 "$work/libarchive.log" >&2; exit 1; }
  # A build without these compiles and then fails every decryption.
  for macro in HAVE_MBEDTLS_AES_H HAVE_MBEDTLS_PKCS5_H HAVE_ZLIB_H HAVE_BZLIB_H HAVE_LZMA_H HAVE_ICONV; do
    grep -q "^#define $macro 1" "$work/libarchive/config.h" ||
      { log "$tool: libarchive config.h lacks $macro"; exit 1; }
  done
  (cd "$work" && cmake --build libarchive -j"$jobs" --target archive_static >>"$work/libarchive.log" 2>&1) ||
    { tail -n 40 "$work/libarchive.log" >&2; exit 1; }
  cp "$work/libarchive/libarchive/libarchive.a" "$prefix/lib/libarchive.a"
  cp "$a/libarchive/archive.h" "$a/libarchive/archive_entry.h" "$prefix/include/"
  cp "$work/libarchive/config.h" "$prefix/libarchive-config.h"
  cp "$work/libarchive/CMakeCache.txt" "$prefix/libarchive-CMakeCache.txt"
  rm -rf "$work"
}
# deps:end

build_wasm() {
  if [ -f "$wasm_out/libarchive.wasm" ]; then log "wasm: cached ($wasm_out)"; return 0; fi
  fetch_sources
  [ -f "$wasm_deps/lib/libarchive.a" ] || build_deps "$wasm_deps" wasm
  log "wasm: linking the engine"
  local tmp="$wasm_out.tmp"
  rm -rf "$tmp"; mkdir -p "$tmp"
  em++ -O2 -std=c++20 -Wall -Wextra -I"$wasm_deps/include" \
    "$glue_dir/archive_reader.cpp" "$glue_dir/source_callbacks.cpp" "$glue_dir/inflate_index.cpp" \
    "$glue_dir/bindings.cpp" \
    "$wasm_deps/lib/libarchive.a" "$wasm_deps/lib/libmbedcrypto.a" "$wasm_deps/lib/liblzma.a" \
    "$wasm_deps/lib/libbz2.a" "$wasm_deps/lib/libz.a" \
    --bind -sMODULARIZE=1 -sEXPORT_ES6=1 -sEXPORT_NAME=createLibarchive \
    -sENVIRONMENT=web,worker -sALLOW_MEMORY_GROWTH=1 \
    -sINITIAL_MEMORY=16777216 -sMAXIMUM_MEMORY=2147483648 -sWASM_BIGINT=1 \
    -sFILESYSTEM=0 -sDYNAMIC_EXECUTION=0 -sTEXTDECODER=2 -sABORTING_MALLOC=0 \
    -o "$tmp/libarchive.mjs"
  rm -rf "$wasm_out"; mv "$tmp" "$wasm_out"
  log "wasm: $(stat -c %s "$wasm_out/libarchive.wasm") bytes in $wasm_out"
}

build_native() {
  if [ -f "$native_deps/lib/libarchive.a" ]; then log "native: cached ($native_deps)"; return 0; fi
  fetch_sources
  build_deps "$native_deps" native
}

# Check results only: no paths, no CMake internals, nothing that names this machine.
write_seeds() {
  mkdir -p "$seed_dir"
  local tool prefix
  for tool in wasm native; do
    prefix="$cache_root/$tool-deps-$deps_key"
    [ -f "$prefix/libarchive-CMakeCache.txt" ] || { log "no $tool build to take seeds from"; continue; }
    {
      echo "# libarchive's configure results for the $tool build (made by build-engine.sh seeds)."
      grep -E '^[A-Za-z_][A-Za-z0-9_]*:INTERNAL=' "$prefix/libarchive-CMakeCache.txt" |
        grep -Ev '^(CMAKE_|FIND_PACKAGE_MESSAGE_|_)' | grep -v '/' |
        sed -E 's/^([^:]+):INTERNAL=(.*)$/set(\1 "\2" CACHE INTERNAL "")/'
    } >"$seed_dir/libarchive-$tool.cmake"
    grep -v '/' "$prefix/xz.config.cache" >"$seed_dir/xz-$tool.config.cache"
    log "seeds for $tool written"
  done
}

# One build at a time per cache: a second one waits, then finds the first one's output.
mkdir -p "$cache_root"
exec 9>"$cache_root/.lock"
flock 9

case "$mode" in
  wasm) build_wasm ;;
  native) build_native ;;
  all) build_wasm; build_native ;;
  seeds) write_seeds ;;
  *) echo "usage: $0 [wasm|native|all|seeds|print-wasm-dir|print-native-prefix]" >&2; exit 2 ;;
esac
