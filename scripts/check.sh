#!/usr/bin/env bash
# The check lane: formatting, lint, import rules, the native tests under ASan/UBSan and short
# fuzz runs. Each check is one case in build/test-results/check-<name>.xml, so several runs of
# this script can go at once; a failing one prints its output.
# Usage: scripts/check.sh [check ...]   (default: all)
set -uo pipefail
cd "$(dirname "$0")/.." || exit
results=build/test-results
mkdir -p "$results" build/check
jobs="$(nproc)"

cpp_sources() { git ls-files -- 'shell/*.cpp' 'shell/*.hpp' 'shell/*.h' 'web/src/engine/native/*.cpp' 'web/src/engine/native/*.h'; }

check_clang_format() { cpp_sources | xargs clang-format --dry-run --Werror; }

# clang-tidy over the shell and the engine glue. A file that passed is not linted again until it,
# a header of ours, the compile flags, the profile or the tool changes (the record is kept outside
# the work tree, so clean clones share it).
# Its compile commands come from build/native (scripts/test.sh builds it before its lanes start:
# VESKAR_NATIVE_BUILT).
check_clang_tidy() {
  if [ -z "${VESKAR_NATIVE_BUILT:-}" ]; then
    cmake -S . -B build/native -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null &&
      cmake --build build/native -j"$jobs" >/dev/null || return
  fi
  local record="${VESKAR_CACHE:-$HOME/.cache/veskar}/clang-tidy-passed" common file key todo=() keys=()
  mkdir -p "$(dirname "$record")"; touch "$record"
  common="$( (clang-tidy --version; cat .clang-tidy; git ls-files -- 'shell/*.hpp' 'shell/*.h' \
    'web/src/engine/native/*.h' | xargs cat) | sha256sum | cut -c1-16)"
  while read -r file; do
    key="$( (echo "$common"; cat "$file"; grep -B1 -F "\"$PWD/$file\"" build/native/compile_commands.json |
      sed "s|$PWD||g") | sha256sum | cut -c1-32)"
    grep -qx "$key" "$record" || { todo+=("$PWD/$file"); keys+=("$key"); }
  done < <(git ls-files -- 'shell/*.cpp' 'web/src/engine/native/*.cpp')
  echo "clang-tidy: ${#todo[@]} files changed since they last passed"
  [ "${#todo[@]}" -eq 0 ] && return 0
  run-clang-tidy -p build/native -quiet -j "$jobs" "${todo[@]}" || return
  printf '%s\n' "${keys[@]}" >>"$record"
}

ts_sources=("src/**/*.ts" "test/**/*.ts" "bench/**/*.ts" "scripts/**/*.mjs" "*.config.ts" "eslint.config.js")
check_ts_format() { (cd web && npx prettier --check --log-level warn "${ts_sources[@]}"); }
check_ts_lint() { (cd web && npx eslint --max-warnings 0 .); }
check_import_rules() { (cd web && npx depcruise src --config .dependency-cruiser.cjs); }

# The shell's own JavaScript: the page-API scripts, the window benchmarks and the window tests.
# Run from the top, so the web folder's ESLint profile reaches them.
shell_js=(shell/platform/js/*.js shell/bench/*.mjs shell/tests/e2e/*.mjs)
check_shell_js() {
  web/node_modules/.bin/prettier --config web/.prettierrc.json --check --log-level warn "${shell_js[@]}" &&
    web/node_modules/.bin/eslint --config web/eslint.config.js --max-warnings 0 "${shell_js[@]}"
}

check_shellcheck() { git ls-files -- 'scripts/*.sh' '.ci/*' | xargs shellcheck -x; }

# The native unit tests once more, built with AddressSanitizer and UBSan.
check_sanitizers() {
  local san="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g -O1"
  cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS="$san" -DCMAKE_CXX_FLAGS="$san" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DVESKAR_WERROR=ON -DVESKAR_WEB_DIST="$PWD/shell/tests/fixtures/dist" >/dev/null &&
    cmake --build build/asan -j"$jobs" >/dev/null &&
    (cd build/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      ctest -j"$jobs" --output-on-failure)
}

check_fuzz() { FUZZ_SECONDS="${CHECK_FUZZ_SECONDS:-20}" bash scripts/fuzz.sh; }

# `scripts/check.sh --fix`: rewrites what the formatters own, then stops.
if [ "${1:-}" = "--fix" ]; then
  cpp_sources | xargs clang-format -i
  (cd web && npx prettier --write --log-level warn "${ts_sources[@]}")
  web/node_modules/.bin/prettier --config web/.prettierrc.json --write --log-level warn "${shell_js[@]}"
  exit 0
fi

all_checks=(clang_format clang_tidy ts_format ts_lint import_rules shell_js shellcheck sanitizers fuzz)
checks=("${@:-${all_checks[@]}}")
failures=0
for check in "${checks[@]}"; do
  log="build/check/$check.log"
  start=$(date +%s)
  if "check_$check" >"$log" 2>&1; then
    took=$(($(date +%s) - start))
    echo "check $check: ok (${took} s)"
    case_xml="<testcase classname=\"check\" name=\"$check\" time=\"$took\"/>"
    bad=0
  else
    failures=$((failures + 1))
    echo "check $check: FAILED"
    tail -n 60 "$log"
    case_xml="<testcase classname=\"check\" name=\"$check\"><failure message=\"see build/check/$check.log\"/></testcase>"
    bad=1
  fi
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<testsuite name="check" tests="1" failures="%d">%s</testsuite>\n' \
    "$bad" "$case_xml" >"$results/check-$check.xml"
done
[ "$failures" -eq 0 ]
