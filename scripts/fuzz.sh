#!/usr/bin/env bash
# Fuzzes the page server and the permission check for a bounded time (FUZZ_SECONDS, default 60)
# with clang's libFuzzer under AddressSanitizer and UBSan. Fails on any crash.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-60}"
build=build/fuzz
san="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fsanitize=fuzzer-no-link -g -O1"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$san" -DCMAKE_CXX_FLAGS="$san" -DVESKAR_FUZZ=ON \
  -DVESKAR_WEB_DIST="$PWD/shell/tests/fixtures/dist" >/dev/null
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
echo "fuzz: page server + permission check for ${seconds}s"
"$build/shell/tests/config/veskar_config_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
  -timeout=10 -rss_limit_mb=2048 "$corpus" 2>"$build/fuzz.log" || { tail -40 "$build/fuzz.log"; exit 1; }
grep -E 'stat::number_of_executed_units|stat::average_exec_per_sec|stat::peak_rss_mb' "$build/fuzz.log" | sed 's/^/fuzz: /'
echo "fuzz: no crash"
