#!/usr/bin/env bash
# What the operator feels (bench/operator/OperatorBench.cpp): start-up to the first live row,
# opening today's list, scrolling it, the user editor's search, File System Mode and SQL mode
# in turn for PAIRS pairs; one markdown row per figure and run:
#   | figure | value | ours peak MiB | peer peak MiB | load start | load end |
# then one FIGURE line per comparison (the median of its paired ratios) for bench/run-all.sh.
#   bench/operator.sh build/bench
#   USERS=5000 RECORDS=100000 MODES="file" PAIRS=1 SCROLL_SECONDS=30 bench/operator.sh build/bench
set -euo pipefail
BUILD=${1:-build/bench}
"$BUILD/bin/operator_bench" --users "${USERS:-50000}" --records "${RECORDS:-1000000}" \
  --modes "${MODES:-file sql}" --rate "${RATE:-10}" --scroll-seconds "${SCROLL_SECONDS:-10}" \
  --pairs "${PAIRS:-5}" 2> "${LOG:-/tmp/operator-bench.log}" |
  grep -e '^| ' -e '^FIGURE|' | grep -v -e '^| figure ' -e '^|---'
