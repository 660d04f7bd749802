#!/usr/bin/env bash
# What the operator feels (bench/operator/OperatorBench.cpp): start-up to the first live row,
# opening today's list, scrolling it, the user editor's search; one markdown row per figure:
#   | figure | value | ours peak MiB | peer peak MiB | load start | load end |
#   bench/operator.sh build/bench
#   USERS=5000 RECORDS=100000 MODES="file" SCROLL_SECONDS=10 bench/operator.sh build/bench
set -euo pipefail
BUILD=${1:-build/bench}
"$BUILD/bin/operator_bench" --users "${USERS:-50000}" --records "${RECORDS:-1000000}" \
  --modes "${MODES:-file sql}" --rate "${RATE:-10}" --scroll-seconds "${SCROLL_SECONDS:-30}" \
  2> "${LOG:-/tmp/operator-bench.log}" | grep '^| ' | grep -v -e '^| figure ' -e '^|---'
