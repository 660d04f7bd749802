#!/usr/bin/env bash
# The live list's lag, CPU and memory at several event rates (bench/monitor/LiveTailBench.cpp):
#   bench/live-tail.sh build/bench            # 10, 100 and 1,000 events a second, 600 s each
#   SECONDS_EACH=60 RATES="10 100 1000" bench/live-tail.sh build/bench
set -euo pipefail
BUILD=${1:-build/bench}
SECONDS_EACH=${SECONDS_EACH:-600}
RATES=${RATES:-"10 100 1000"}
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
for rate in $RATES; do
  echo "== $rate events a second, $SECONDS_EACH s"
  "$BUILD/bin/live_tail_bench" --rate "$rate" --seconds "$SECONDS_EACH" \
    --series "${SERIES_DIR:-/tmp}/live-tail-$rate.csv"
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
