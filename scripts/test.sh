#!/usr/bin/env bash
# Runs the test lanes side by side, each into its own log (printed whole when the lane ends), then
# each lane's time and one closing line "N passed, N failed" over all of them.
# Usage: scripts/test.sh [lane ...]   (default: all lanes)
# Lanes: native web_unit web_e2e site desktop check sanitizers fuzz; "check" alone runs every check,
# with other lanes it leaves the sanitizer and fuzz builds to lanes of their own.
set -uo pipefail
cd "$(dirname "$0")/.." || exit
results=build/test-results
logs=build/test-logs
rm -rf "$results" "$logs"; mkdir -p "$results" "$logs"
began=$(date +%s)
# The machine's busy and idle ticks so far, to say at the end how much of it the run kept busy.
cpu_ticks() { awk '/^cpu / { print $2 + $3 + $4 + $7 + $8, $5 + $6 }' /proc/stat; }
read -r busy0 idle0 < <(cpu_ticks)

# The fixture makers run python3 some two hundred times a run: Debian's (setup.sh installs it), not a
# version manager's shim ahead of it on PATH, which starts a dozen shell processes per call, about
# two CPU-seconds each time.
if [ -x /usr/bin/python3 ] && [ "$(command -v python3)" != /usr/bin/python3 ]; then
  mkdir -p build/tools && ln -sfn /usr/bin/python3 build/tools/python3 && export PATH="$PWD/build/tools:$PATH"
fi

# The lanes share build/native: it is configured and built once, before any lane starts (the
# window lane alone needs only the program and its helper).
build_native() {
  cmake -S . -B build/native -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
    cmake --build build/native -j"$(nproc)" "$@"
}

lane_web_unit() {
  (cd web && npx vitest run --reporter=default --reporter=json --outputFile="../$results/web-unit.json")
}

lane_native() {
  (cd build/native && ctest --output-on-failure -j"$(nproc)" --output-junit "../../$results/native.xml")
}

# Chromium against web/dist; each test file has a browser and fixtures of its own, several files at once.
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

# Formatting, lint and import rules (scripts/check.sh); alone, the sanitizers and fuzz runs too.
lane_check() {
  if [ "${#lanes[@]}" -gt 1 ]; then
    bash scripts/check.sh clang_format clang_tidy ts_format ts_lint import_rules shell_js shellcheck
  else
    bash scripts/check.sh
  fi
}
# The native tests under ASan/UBSan, and short fuzz runs: each a build folder of its own.
lane_sanitizers() { bash scripts/check.sh sanitizers; }
lane_fuzz() { bash scripts/check.sh fuzz; }

all_lanes=(native web_unit web_e2e site desktop check)
lanes=("${@:-${all_lanes[@]}}")
# With other lanes, the check lane's sanitizer and fuzz builds go in lanes of their own, so they
# overlap the browser and window lanes, which mostly wait.
if [ "${#lanes[@]}" -gt 1 ] && [[ " ${lanes[*]} " == *" check "* ]]; then
  for extra in sanitizers fuzz; do
    [[ " ${lanes[*]} " == *" $extra "* ]] || lanes+=("$extra")
  done
fi

failed_setup=0
timings=()
targets=()
if [[ " ${lanes[*]} " =~ \ (native|check)\  ]]; then
  targets=(all)
elif [[ " ${lanes[*]} " == *" desktop "* ]]; then
  targets=(veskar veskar-x-close)
fi
if [ "${#targets[@]}" -gt 0 ]; then
  echo "== build/native: ${targets[*]}"
  start=$(date +%s)
  build_native --target "${targets[@]}" >"$logs/build-native.log" 2>&1 ||
    { cat "$logs/build-native.log"; failed_setup=1; }
  timings+=("build/native $(($(date +%s) - start)) s")
fi
# Lanes that use build/native need no build of their own now.
export VESKAR_NATIVE_BUILT=1

# Lanes that wait on a window or a browser are chains of short steps, each slowed by every process
# ahead of it; the build-and-compute lanes only need the cores in all. The latter yield the CPU,
# so on a busy machine the chains keep moving and the whole run ends sooner.
niced=" native web_unit check sanitizers fuzz "

declare -A started=() lane_of=()
run_lane() {
  local lane=$1
  echo "== lane: $lane started"
  started[$lane]=$(date +%s)
  # `times` after the lane: the CPU its processes took, which is what lanes side by side share.
  (
    [[ "$niced" != *" $lane "* ]] || renice -n 10 -p "$BASHPID" >/dev/null
    "lane_$lane" >"$logs/$lane.log" 2>&1
    status=$?
    times >"$logs/$lane.cpu"
    exit "$status") &
  lane_of[$!]=$lane
}
finish_lane() {
  local lane=$1 status=$2 took
  took=$(($(date +%s) - started[$lane]))
  echo "== lane: $lane ($took s)"
  cat "$logs/$lane.log"
  # Named as the lane's result files are ("check-fuzz.xml" is the fuzz lane's).
  local marker=$lane
  [[ "$lane" != sanitizers && "$lane" != fuzz ]] || marker="check_$lane"
  [ "$status" -eq 0 ] || { echo "lane $lane: exited with failures"; touch "$results/$marker.exit-failed"; }
  local cpu
  cpu=$(awk 'NR == 2 { for (i = 1; i <= NF; i++) { split($i, t, /[ms]/); s += t[1] * 60 + t[2] } } END { printf "%d", s }' \
    "$logs/$lane.cpu" 2>/dev/null)
  timings+=("$lane $took s (CPU ${cpu:-?} s)")
}

if [ "$failed_setup" -eq 0 ]; then
  for lane in "${lanes[@]}"; do run_lane "$lane"; done
  while [ "${#lane_of[@]}" -gt 0 ]; do
    pid=""
    wait -n -p pid "${!lane_of[@]}"
    status=$?
    [ -n "$pid" ] || continue
    lane=${lane_of[$pid]}
    unset "lane_of[$pid]"
    finish_lane "$lane" "$status"
  done
else
  touch "$results/build-native.exit-failed"
fi
read -r busy1 idle1 < <(cpu_ticks)
echo "== lane times ($(($(date +%s) - began)) s in all; load $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores," \
  "busy $(((busy1 - busy0) * 100 / (busy1 - busy0 + idle1 - idle0 + 1))) % of the time)"
printf '  %s\n' "${timings[@]}"
node scripts/test-summary.mjs "$results"
