#!/usr/bin/env bash
# A day of events in minutes on an injected clock (bench/monitor/SoakBench.cpp): the live list,
# the worker's attendance passes and the midnight switch, with the memory, descriptors, threads
# and database connections at the start and the end, and the attendance text checked by Python.
#   bench/soak.sh build/bench                  # 1,000,000 records, 10 minutes a day, both modes
#   RECORDS=20000 DAY_MINUTES=1 MODE=fs bench/soak.sh build/bench
set -euo pipefail
BUILD=${1:-build/bench}
RECORDS=${RECORDS:-1000000}
DAY_MINUTES=${DAY_MINUTES:-10}
MODE=${MODE:-both}
case "$MODE" in
  fs|sql) MODES=$MODE ;;
  both) MODES="fs sql" ;;
  *) echo "MODE is fs, sql or both" >&2; exit 2 ;;
esac
status=0
for mode in $MODES; do
  echo "== soak, $mode: $RECORDS records, $DAY_MINUTES minutes a day; load average $(cut -d' ' -f1-3 /proc/loadavg)"
  "$BUILD/bin/soak_bench" --mode "$mode" --records "$RECORDS" --day-minutes "$DAY_MINUTES" || status=$?
  echo "   load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
done
exit $status
