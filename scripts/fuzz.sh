#!/usr/bin/env bash
# Fuzzes, each for a bounded time (FUZZ_SECONDS, default 60), with clang's libFuzzer under
# AddressSanitizer and UBSan: the page server with the permission check, and the engine glue's
# list and extract over hostile archives. FUZZ_TARGETS picks some ("config engine").
# Fails on any crash; the crashing input is kept in build/fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-60}"
targets="${FUZZ_TARGETS:-config engine}"
build=build/fuzz
san="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fsanitize=fuzzer-no-link -g -O1"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$san" -DCMAKE_CXX_FLAGS="$san" -DVESKAR_FUZZ=ON \
  -DVESKAR_WEB_DIST="$PWD/shell/tests/fixtures/dist" >/dev/null

run() { # name binary corpus
  local name=$1 binary=$2 corpus=$3
  echo "fuzz: $name for ${seconds}s"
  (cd "$build" && "$binary" -max_total_time="$seconds" -print_final_stats=1 -timeout=20 -rss_limit_mb=2048 \
    -artifact_prefix="$PWD/$name-" "$corpus") 2>"$build/$name.log" || { tail -40 "$build/$name.log"; exit 1; }
  grep -E 'stat::number_of_executed_units|stat::average_exec_per_sec|stat::peak_rss_mb' "$build/$name.log" |
    sed "s/^/fuzz: $name: /"
}

for target in $targets; do
  case "$target" in
  config)
    cmake --build "$build" -j"$(nproc)" --target veskar_config_fuzz >/dev/null
    corpus="$build/corpus"
    mkdir -p "$corpus"
    # Seeds: odd first byte = request address, even = "key\0window\0page address".
    printf '\001index.html' >"$corpus/page-index"
    printf '\001admin/../%%2e%%2Findex.html?x#y' >"$corpus/page-dots"
    printf '\001open-7z/en/' >"$corpus/page-landing"
    printf '\000plugin:fs|read_file\000main\000veskar://localhost/index.html' >"$corpus/acl-read"
    printf '\000plugin:event|listen\000main\000veskar://localhost.evil/' >"$corpus/acl-remote"
    printf '\000read_file\000main\000veskar://localhost' >"$corpus/acl-own"
    run config "$PWD/$build/shell/tests/config/veskar_config_fuzz" "$PWD/$corpus"
    ;;
  engine)
    cmake --build "$build" -j"$(nproc)" --target veskar_engine_fuzz >/dev/null
    corpus="$build/engine-corpus"
    mkdir -p "$corpus"
    # Seeds: small real archives of each format (a leading byte: odd = with a password).
    seeds="$build/engine-seeds"
    bash web/test/fixtures/make-engine-archives.sh "$seeds" >/dev/null 2>&1 || true
    for f in "$seeds"/*; do
      [ -f "$f" ] && [ "$(stat -c %s "$f")" -lt 65536 ] && { printf '\001'; cat "$f"; } >"$corpus/$(basename "$f")"
    done
    run engine "$PWD/$build/web/src/engine/native/veskar_engine_fuzz" "$PWD/$corpus"
    ;;
  *) echo "fuzz: unknown target $target" >&2; exit 2 ;;
  esac
done
echo "fuzz: no crash"
