#!/bin/bash
# Starts and stops the stand-in server in model mode for a test run.
#   standin.sh start <folder> <fixture>   port in <folder>/standin.port, log in <folder>/standin.log
#   standin.sh stop  <folder>
set -euo pipefail
cmd=${1:?start or stop}
dir=${2:?folder}
PY=${DORIEL_PYTHON:-/usr/bin/python3}
here=$(cd "$(dirname "$0")" && pwd)

stop_server() {
    local pid
    [ -f "$dir/standin.pid" ] || return 0
    pid=$(cat "$dir/standin.pid")
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null || true
    fi
    rm -f "$dir/standin.pid" "$dir/standin.port"
}

if [ "$cmd" = stop ]; then
    stop_server
    exit 0
fi
fixture=${3:?fixture}
stop_server
mkdir -p "$dir"
rm -f "$dir/standin.port" "$dir/standin.log"
nohup "$PY" "$here/standin.py" model "$fixture" --port-file "$dir/standin.port" --log "$dir/standin.log" \
    >"$dir/standin.out" 2>&1 </dev/null &
echo $! >"$dir/standin.pid"
for _ in $(seq 100); do
    [ -s "$dir/standin.port" ] && exit 0
    sleep 0.05
done
echo "stand-in did not start:" >&2
cat "$dir/standin.out" >&2
exit 1
