#!/usr/bin/env bash
# The check lane: formatting, lint, import rules, the native tests under ASan/UBSan and short
# fuzz runs. Each check is one case in build/test-results/check.xml; a failing one prints its
# output. Usage: scripts/check.sh [check ...]   (default: all)
set -uo pipefail
cd "$(dirname "$0")/.."
results=build/test-results
mkdir -p "$results" build/check
jobs="$(nproc)"

cpp_sources() { git ls-files -- 'shell/*.cpp' 'shell/*.hpp' 'shell/*.h' 'web/src/engine/native/*.cpp' 'web/src/engine/native/*.h'; }

check_clang_format() { cpp_sources | xargs clang-format --dry-run --Werror; }

check_clang_tidy() {
  cmake -S . -B build/native -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null &&
    cmake --build build/native -j"$jobs" >/dev/null &&
    run-clang-tidy -p build/native -quiet -j "$jobs" "$PWD/(shell|web/src/engine/native)/.*\\.cpp\$"
}

ts_sources=("src/**/*.ts" "test/**/*.ts" "bench/**/*.ts" "scripts/**/*.mjs" "*.config.ts" "eslint.config.js")
check_ts_format() { (cd web && npx prettier --check --log-level warn "${ts_sources[@]}"); }
check_ts_lint() { (cd web && npx eslint --max-warnings 0 .); }
check_import_rules() { (cd web && npx depcruise src --config .dependency-cruiser.cjs); }

# The native unit tests once more, built with AddressSanitizer and UBSan.
check_sanitizers() {
  local san="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g -O1"
  cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS="$san" -DCMAKE_CXX_FLAGS="$san" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DVESKAR_WEB_DIST="$PWD/shell/tests/fixtures/dist" >/dev/null &&
    cmake --build build/asan -j"$jobs" >/dev/null &&
    (cd build/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      ctest -j"$jobs" --output-on-failure)
}

check_fuzz() { FUZZ_SECONDS="${CHECK_FUZZ_SECONDS:-20}" bash scripts/fuzz.sh; }

# `scripts/check.sh --fix`: rewrites what the formatters own, then stops.
if [ "${1:-}" = "--fix" ]; then
  cpp_sources | xargs clang-format -i
  (cd web && npx prettier --write --log-level warn "${ts_sources[@]}")
  exit 0
fi

all_checks=(clang_format clang_tidy ts_format ts_lint import_rules sanitizers fuzz)
checks=("${@:-${all_checks[@]}}")
xml_cases=""
failures=0
for check in "${checks[@]}"; do
  log="build/check/$check.log"
  start=$(date +%s)
  if "check_$check" >"$log" 2>&1; then
    echo "check $check: ok"
    xml_cases+="<testcase classname=\"check\" name=\"$check\" time=\"$(($(date +%s) - start))\"/>"
  else
    failures=$((failures + 1))
    echo "check $check: FAILED"
    tail -n 60 "$log"
    xml_cases+="<testcase classname=\"check\" name=\"$check\"><failure message=\"see build/check/$check.log\"/></testcase>"
  fi
done
printf '<?xml version="1.0" encoding="UTF-8"?>\n<testsuite name="check" tests="%d" failures="%d">%s</testsuite>\n' \
  "${#checks[@]}" "$failures" "$xml_cases" >"$results/check.xml"
[ "$failures" -eq 0 ]
