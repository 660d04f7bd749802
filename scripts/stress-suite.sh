#!/usr/bin/env bash
# Runs the whole test suite several times in a row with many parallel cases while a CPU hog
# keeps every core busy, the way a loaded CI machine runs it, and reports each run.
#   scripts/stress-suite.sh [RUNS] [-- CTEST_ARGS...]
# RUNS defaults to 3; DORIEL_STRESS_JOBS (default 16) is ctest's -j, DORIEL_STRESS_HOGS (default
# the core count) the number of hog workers. The build is scripts/test.sh's (built first when
# missing). Exit status: 0 when every run was green.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

runs=3
if [[ $# -gt 0 && $1 != "--" ]]; then
  runs=$1
  shift
fi
[[ ${1:-} == "--" ]] && shift
jobs=${DORIEL_STRESS_JOBS:-16}
hogs=${DORIEL_STRESS_HOGS:-$(nproc)}
BUILD=${DORIEL_TEST_BUILD:-build/test}

if [[ ! -f "$BUILD/CTestTestfile.cmake" ]]; then
  # Builds only; the runs below are the point.
  bash scripts/test.sh -R '^$' >/dev/null
else
  cmake --build "$BUILD" -j "$(nproc)" >/dev/null
fi

# The hog: stress-ng when installed, else a busy shell loop per worker.
hog_pids=()
stop_hog() {
  for p in "${hog_pids[@]}"; do
    kill "$p" 2>/dev/null || true
  done
  for p in "${hog_pids[@]}"; do
    wait "$p" 2>/dev/null || true
  done
}
trap stop_hog EXIT
if command -v stress-ng >/dev/null 2>&1; then
  stress-ng --cpu "$hogs" --timeout 0 --quiet &
  hog_pids+=($!)
else
  for ((i = 0; i < hogs; i++)); do
    (while :; do :; done) &
    hog_pids+=($!)
  done
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

logs=$root/$BUILD/stress
mkdir -p "$logs"
failed=0
for ((run = 1; run <= runs; run++)); do
  start=$(date +%s)
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  status=0
  (cd "$BUILD" && ctest -j "$jobs" --output-on-failure --timeout 600 "$@") >"$logs/run$run.log" 2>&1 || status=$?
  secs=$(($(date +%s) - start))
  summary=$(grep -E "tests passed|tests failed" "$logs/run$run.log" | tail -1 || true)
  echo "run $run/$runs: ${summary:-no summary} (exit $status, ${secs}s, load at start $load, end $(cut -d' ' -f1-3 /proc/loadavg))"
  if ((status != 0)); then
    failed=1
    sed -n '/The following tests FAILED/,$p' "$logs/run$run.log"
  fi
done
echo "logs: $logs"
exit $failed
