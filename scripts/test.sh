#!/usr/bin/env bash
# Runs every test lane, then prints one closing line "N passed, N failed" over all of them.
# Usage: scripts/test.sh [lane ...]   (default: all lanes)
set -uo pipefail
cd "$(dirname "$0")/.." || exit
results=build/test-results
rm -rf "$results"; mkdir -p "$results"

lane_web_unit() {
  (cd web && npx vitest run --reporter=default --reporter=json --outputFile="../$results/web-unit.json")
}

lane_native() {
  cmake -S . -B build/native -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
    cmake --build build/native -j"$(nproc)" &&
    (cd build/native && ctest --output-on-failure -j"$(nproc)" --output-junit "../../$results/native.xml")
}

lane_web_e2e() {
  (cd web && npx vitest run --config vitest.e2e.config.ts --reporter=default --reporter=json --outputFile="../$results/web-e2e.json")
}

# The built site under the static hosts' own local servers (wrangler pages dev, swa start) and
# Chromium over https on loopback; each server starts once for the lane.
lane_site() {
  (cd web && npx vitest run --config vitest.site.config.ts --reporter=default --reporter=json --outputFile="../$results/site.json")
}

# The real window under Xvfb with a session bus, driven through WebKitWebDriver.
lane_desktop() {
  cmake -S . -B build/native -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
    cmake --build build/native -j"$(nproc)" --target veskar veskar-x-close || return
  # One window at a time (a second would hand over to the first), so one file per run; both run.
  local file failed=0 report
  for file in desktop folder launch; do
    report="$results/desktop.xml"
    [ "$file" = desktop ] || report="$results/desktop-$file.xml"
    WEBKIT_DISABLE_DMABUF_RENDERER=1 xvfb-run -a -s "-screen 0 1400x900x24" dbus-run-session -- \
      node --test --test-reporter=spec --test-reporter-destination=stdout \
      --test-reporter=junit --test-reporter-destination="$report" \
      "shell/tests/e2e/$file.test.mjs" || failed=1
  done
  return "$failed"
}

# Formatting, lint, import rules, sanitizers and short fuzz runs (scripts/check.sh).
lane_check() {
  bash scripts/check.sh "${@}"
}

all_lanes=(native web_unit web_e2e site desktop check)
lanes=("${@:-${all_lanes[@]}}")
timings=()
# With other lanes to run, the check lane's own builds (the sanitizer and fuzz variants, each in
# its own build folder) go in the background at once: they take most of its time, and the
# browser and window lanes mostly wait.
background_pid=""
if [ "${#lanes[@]}" -gt 1 ] && [[ " ${lanes[*]} " == *" check "* ]]; then
  echo "== lane: check (sanitizers, fuzz) in the background"
  (
    start=$(date +%s)
    if ! lane_check sanitizers fuzz >build/check-background.log 2>&1; then
      touch "$results/check.exit-failed"
    fi
    echo "$(($(date +%s) - start))" >build/check-background.time
  ) &
  background_pid=$!
fi
for lane in "${lanes[@]}"; do
  echo "== lane: $lane"
  start=$(date +%s)
  if [ "$lane" = check ] && [ -n "$background_pid" ]; then
    ok=0; lane_check clang_format clang_tidy ts_format ts_lint import_rules shell_js shellcheck || ok=1
  else
    ok=0; "lane_$lane" || ok=1
  fi
  [ "$ok" -eq 0 ] || { echo "lane $lane: exited with failures"; touch "$results/$lane.exit-failed"; }
  timings+=("$lane $(($(date +%s) - start)) s")
done
if [ -n "$background_pid" ]; then
  start=$(date +%s)
  wait "$background_pid"
  cat build/check-background.log
  timings+=("check (sanitizers, fuzz, in the background) $(cat build/check-background.time 2>/dev/null || echo '?') s, waited for $(($(date +%s) - start)) s")
fi
echo "== lane times"
printf '  %s\n' "${timings[@]}"
node scripts/test-summary.mjs "$results"
