#!/usr/bin/env bash
# The libFuzzer configuration of the libraries (clang-14), in build/fuzz of the source tree.
#   scripts/fuzz.sh TARGET SECONDS        build that target and run it for SECONDS
#   scripts/fuzz.sh --build               configure and build every target (CTest's fixture)
#   scripts/fuzz.sh --run TARGET SECONDS  run a built target without building (parallel CTest cases)
# New inputs libFuzzer finds go to a temporary corpus, never into tests/fuzz/seeds; a crash leaves
# its input in build/fuzz/artifacts/. Exit 77 (skip) when clang-14 is missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${DORIEL_FUZZ_BUILD:-$root/build/fuzz}

if ! command -v clang++-14 >/dev/null 2>&1; then
  echo "clang++-14 is not installed: fuzzing skipped"
  exit 77
fi

build_targets() {
  if [[ ! -f "$build/build.ninja" ]]; then
    launcher=()
    if command -v ccache >/dev/null 2>&1; then
      launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    fi
    cmake -S "$root" -B "$build" -G Ninja -DDORIEL_FUZZ=ON -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_CXX_FLAGS=-O1 \
      "${launcher[@]}" >/dev/null
  fi
  cmake --build "$build" --target "$@" -j"${DORIEL_FUZZ_JOBS:-4}"
}

run_target() {
  local target=$1 seconds=$2
  local exe=$build/bin/fuzz_$target
  if [[ ! -x "$exe" ]]; then
    echo "no fuzz target $target (build it with scripts/fuzz.sh --build)" >&2
    exit 1
  fi
  corpus=$(mktemp -d)
  trap 'rm -rf "$corpus"' EXIT
  mkdir -p "$build/artifacts"
  "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$target-" "$corpus" "$root/tests/fuzz/seeds/$target"
}

case "${1:-}" in
  --build)
    build_targets doriel_fuzz_all
    ;;
  --run)
    run_target "$2" "$3"
    ;;
  ""|-h|--help)
    sed -n '2,8p' "$0"
    exit 2
    ;;
  *)
    build_targets "fuzz_$1"
    run_target "$1" "${2:-60}"
    ;;
esac
