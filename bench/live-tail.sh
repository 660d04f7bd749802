#!/usr/bin/env bash
# The live list's lag, CPU and memory at several event rates (bench/monitor/LiveTailBench.cpp):
#   bench/live-tail.sh build/bench            # 10, 100 and 1,000 events a second, 600 s each
#   SECONDS_EACH=60 RATES="10 100 1000" MODE=both bench/live-tail.sh build/bench
# MODE: fs (the day file, the default), sql (the `Eventlog` table of a private MariaDB server)
# or both (File System Mode first). COUNTING=1: the events' door counts its passages (File
# System Mode), each access event adding to the day's count file.
set -euo pipefail
BUILD=${1:-build/bench}
SECONDS_EACH=${SECONDS_EACH:-600}
RATES=${RATES:-"10 100 1000"}
MODE=${MODE:-fs}
case "$MODE" in
  fs|sql) MODES=$MODE ;;
  both) MODES="fs sql" ;;
  *) echo "MODE is fs, sql or both" >&2; exit 2 ;;
esac
for mode in $MODES; do
  for rate in $RATES; do
    echo "== $mode, $rate events a second, $SECONDS_EACH s; load average $(cut -d' ' -f1-3 /proc/loadavg)"
    "$BUILD/bin/live_tail_bench" --mode "$mode" --rate "$rate" --seconds "$SECONDS_EACH" \
      --series "${SERIES_DIR:-/tmp}/live-tail-$mode-$rate.csv" --counting "${COUNTING:-0}"
    echo "   load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
  done
done
