#!/usr/bin/env bash
# How soon the demo's first window shows: clones this checkout's HEAD into a fresh folder (no
# build folder, no compiler cache), runs scripts/run.sh there on an Xvfb display of its own and
# prints the seconds until the client maps its first window; then stops the demo again.
#   scripts/first-window.sh [CPUS]   CPUS: a taskset list (e.g. 0,1) to allow only those cores
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cpus=${1:-}
dir=$(mktemp -d /tmp/doriel-first-window.XXXXXX)
git clone -q "$root" "$dir/src"
Xvfb :93 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
run=
# The demo's own exit stops its stand-in server and camera once the client is gone.
trap 'pkill -f "$dir/src/build/run/bin/DorielClient"; [[ -n "$run" ]] && wait "$run"; kill $xvfb; rm -rf "$dir"' EXIT
sleep 1
export DISPLAY=:93 CCACHE_DISABLE=1
start=$(date +%s.%N)
if [[ -n "$cpus" ]]; then
  (cd "$dir/src" && exec taskset -c "$cpus" bash scripts/run.sh) >"$dir/run.log" 2>&1 &
else
  (cd "$dir/src" && exec bash scripts/run.sh) >"$dir/run.log" 2>&1 &
fi
run=$!
while kill -0 $run 2>/dev/null; do
  if xdotool search --onlyvisible --class DorielClient >/dev/null 2>&1; then
    echo "first window after $(echo "$(date +%s.%N) - $start" | bc) s on $(if [[ -n "$cpus" ]]; then echo "cores $cpus"; else nproc; fi)"
    exit 0
  fi
  sleep 0.5
done
echo "run.sh ended without a window:"; tail -20 "$dir/run.log"
exit 1
