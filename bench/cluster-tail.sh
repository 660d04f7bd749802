#!/usr/bin/env bash
# Two stations' live lists on a three-node Galera cluster behind HAProxy (tests/peers/galera.sh),
# each station with a writer of its own on another node (A's on node 2, B's on node 3), while
# node 1 (station A's) is killed and brought back (bench/monitor/LiveTailBench.cpp --cluster):
#   bench/cluster-tail.sh build/bench                  # 250 events a second a writer, 120 s
#   RATE=500 SECONDS_EACH=180 KILL_AT=40 bench/cluster-tail.sh build/bench
set -euo pipefail
BUILD=${1:-build/bench}
RATE=${RATE:-250}
SECONDS_EACH=${SECONDS_EACH:-120}
KILL_AT=${KILL_AT:-30}
HERE=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/doriel-cluster-tail-XXXXXX)
env=$work/galera.env
trap 'bash "$HERE/tests/peers/galera.sh" stop "$env"; rm -rf "$work"' EXIT
bash "$HERE/tests/peers/galera.sh" start "$env"
echo "== two stations, $RATE events a second each, $SECONDS_EACH s, node 1 killed at $KILL_AT s;" \
     "load average $(cut -d' ' -f1-3 /proc/loadavg)"
for s in A B; do
  "$BUILD/bin/live_tail_bench" --rate "$RATE" --seconds "$SECONDS_EACH" --cluster "$env" --station $s \
    --shared "$work" >"$work/station-$s.out" 2>"$work/station-$s.err" &
  eval "pid_$s=$!"
done
sleep "$KILL_AT"
bash "$HERE/tests/peers/galera.sh" kill "$env" 1
echo "node 1 killed at $(date +%T)"
sleep 5
bash "$HERE/tests/peers/galera.sh" restart "$env" 1
echo "node 1 back at $(date +%T)"
status=0
for s in A B; do
  eval "wait \$pid_$s" || status=1
  echo "-- station $s"; cat "$work/station-$s.out"; grep -v '^$' "$work/station-$s.err" | tail -5 || true
done
echo "   load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
exit $status
