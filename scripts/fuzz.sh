#!/usr/bin/env bash
# The libFuzzer configuration (clang-14), in build/fuzz of the source tree.
#   scripts/fuzz.sh [TARGET|all] [SECONDS]  build and run each target long (default all, 600 s each)
#   scripts/fuzz.sh --build                 configure and build every target (CTest's fixture)
#   scripts/fuzz.sh --check TARGET [RUNS]   seeds plus RUNS inputs in all (default 10000; CTest's cases;
#                                           seed DORIEL_FUZZ_SEED, default 1)
#   scripts/fuzz.sh --list                  the targets
# A long run forks DORIEL_FUZZ_JOBS (default 4) workers and keeps its corpus in
# build/fuzz/corpus/TARGET: it starts from that corpus and the seeds, and what the workers find is
# merged back into it. tests/fuzz/seeds is never written. A crash, leak or time-out leaves its
# input in build/fuzz/artifacts/; a run's log is build/fuzz/logs/TARGET.log.
# The build takes DORIEL_JOBS jobs when it is set (scripts/test.sh sets it), else DORIEL_FUZZ_JOBS.
# Exit 77 (skip) when clang-14 is missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${DORIEL_FUZZ_BUILD:-$root/build/fuzz}
jobs=${DORIEL_FUZZ_JOBS:-4}
fuzz_dir=$root/tests/fuzz

if ! command -v clang++-14 >/dev/null 2>&1; then
  echo "clang++-14 is not installed: fuzzing skipped"
  exit 77
fi

# The built targets (some are registered in loops, so the build is the list).
targets() {
  find "$build/bin" -maxdepth 1 -name 'fuzz_*' -type f -executable -printf '%f\n' | sed 's/^fuzz_//' | sort
}

build_targets() {
  if [[ ! -f "$build/build.ninja" ]]; then
    launcher=()
    if command -v ccache >/dev/null 2>&1; then
      launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    fi
    cmake -S "$root" -B "$build" -G Ninja -DDORIEL_FUZZ=ON -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_CXX_FLAGS=-O1 \
      -DDORIEL_LINK_THREADS=1 "${launcher[@]}" >/dev/null
  fi
  cmake --build "$build" --target "$@" -j"${DORIEL_JOBS:-$jobs}"
}

# The options every run shares: the dictionary when there is one, limits, where findings go.
common_options() {
  local target=$1
  opts=(-timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024 -print_final_stats=1
        -artifact_prefix="$build/artifacts/$target-")
  if [[ -f "$fuzz_dir/$target.dict" ]]; then
    opts+=(-dict="$fuzz_dir/$target.dict")
  fi
  mkdir -p "$build/artifacts"
}

executable() {
  local exe=$build/bin/fuzz_$1
  if [[ ! -x "$exe" ]]; then
    echo "no fuzz target $1 (build it with scripts/fuzz.sh --build)" >&2
    exit 1
  fi
  echo "$exe"
}

# A short, fixed amount of work: every seed, then RUNS inputs in all.
check_target() {
  local target=$1 runs=${2:-10000}
  local exe
  exe=$(executable "$target")
  common_options "$target"
  corpus=$(mktemp -d)
  trap 'rm -rf "$corpus"' EXIT
  # A fixed seed makes the suite's runs the same each time, so a finding there can be replayed;
  # the long runs are where new ground is searched.
  "$exe" "${opts[@]}" -seed="${DORIEL_FUZZ_SEED:-1}" -runs="$runs" -max_total_time=120 "$corpus" "$fuzz_dir/seeds/$target"
}

# A long run in forked workers; the corpus grows in build/fuzz/corpus/TARGET.
long_run() {
  local target=$1 seconds=$2
  local exe
  exe=$(executable "$target")
  common_options "$target"
  local corpus=$build/corpus/$target
  mkdir -p "$corpus" "$build/logs"
  echo "== $target: $seconds s in $jobs workers (log $build/logs/$target.log)"
  local status=0
  # Forked runs would go on past an out-of-memory or a time-out; those are findings too.
  (cd "$build/logs" && "$exe" "${opts[@]}" -fork="$jobs" -ignore_ooms=0 -ignore_timeouts=0 -ignore_crashes=0 \
    -max_total_time="$seconds" \
    "$corpus" "$fuzz_dir/seeds/$target") >"$build/logs/$target.log" 2>&1 || status=$?
  # The last status line: executions, coverage, features and corpus size.
  grep -E '^#[0-9]+' "$build/logs/$target.log" | tail -n 1 || true
  if [[ $status -ne 0 ]]; then
    grep -E 'ERROR|SUMMARY|Test unit written|INFO: exiting' "$build/logs/$target.log" | head -n 20 || true
    echo "== $target: FAILED (exit $status)"
  fi
  return $status
}

case "${1:-all}" in
  --build)
    build_targets doriel_fuzz_all
    ;;
  --check)
    check_target "$2" "${3:-10000}"
    ;;
  --run)  # kept for scripts that call it: one target for SECONDS in one process
    exe=$(executable "$2")
    common_options "$2"
    corpus=$(mktemp -d)
    trap 'rm -rf "$corpus"' EXIT
    "$exe" "${opts[@]}" -max_total_time="$3" "$corpus" "$fuzz_dir/seeds/$2"
    ;;
  --list)
    build_targets doriel_fuzz_all >/dev/null
    targets
    ;;
  -h|--help)
    sed -n '2,11p' "$0"
    exit 2
    ;;
  all)
    build_targets doriel_fuzz_all
    failed=0
    for t in $(targets); do
      long_run "$t" "${2:-600}" || failed=1
    done
    exit $failed
    ;;
  *)
    build_targets "fuzz_$1"
    long_run "$1" "${2:-600}"
    ;;
esac
