#!/usr/bin/env bash
# Starts DorielClient on a demo site: a data folder and registry of its own under the build
# folder, the stand-in communication server in model mode with its demo site, and the client
# in File System Mode. Usage: scripts/demo.sh <build dir> [operator password]
# DORIEL_DEMO_DIR moves the demo's folder (default <build dir>/demo) and DORIEL_INSTANCE names
# its single-copy socket (default "demo"), so that a test can run a demo of its own.
# While the demo client runs, running this again only brings that client to the front: its
# files, settings and server are left as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=$(cd "${1:?build folder}" && pwd)
shift || true
PY=${DORIEL_PYTHON:-/usr/bin/python3}

DEMO=${DORIEL_DEMO_DIR:-$BUILD/demo}
mkdir -p "$DEMO"
DEMO=$(cd "$DEMO" && pwd)
export DORIEL_INSTANCE=${DORIEL_INSTANCE:-demo}
export DORIEL_REGISTRY="$DEMO/registry.ini"

# The client's single-copy socket (a local socket in Qt's temporary folder): when a client
# answers on it, start a second copy, which asks the first to come forward and ends.
SOCKET="${TMPDIR:-/tmp}/DorielClient-$(id -u)-$DORIEL_INSTANCE"
if [[ -S "$SOCKET" ]] && "$PY" - "$SOCKET" <<'PYEOF'
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.settimeout(2)
try:
    s.connect(sys.argv[1])
except OSError:
    sys.exit(1)
PYEOF
then
  echo "The demo client already runs ($DEMO); bringing it to the front."
  exec "$BUILD/bin/DorielClient"
fi

# Files the client may have mapped or open are replaced by a rename, never written over;
# identical ones are left alone.
install_file() {
  if ! cmp -s "$1" "$2"; then
    cp -f "$1" "$2.tmp.$$"
    mv -f "$2.tmp.$$" "$2"
  fi
}

mkdir -p "$DEMO/data/Language" "$DEMO/server"
install_file "$BUILD/bin/Language/English.so" "$DEMO/data/Language/English.so"
# A few card holders for the user editor, written once.
"$PY" scripts/seed-demo-users.py "$DEMO/data"

rm -f "$DEMO/standin.port"
"$PY" tests/peers/standin/standin.py model tests/peers/standin/demo-site.json \
    --port-file "$DEMO/standin.port" --log "$DEMO/standin.log" \
    --events-folder "$DEMO/server" --events-every 12 >"$DEMO/standin.out" 2>&1 &
STANDIN=$!
trap 'kill "$STANDIN" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  [[ -s "$DEMO/standin.port" ]] && break
  sleep 0.05
done
if [[ ! -s "$DEMO/standin.port" ]]; then
  echo "The stand-in server did not start:" >&2
  cat "$DEMO/standin.out" >&2
  exit 1
fi
PORT=$(cat "$DEMO/standin.port")

# The demo's own settings: its folders, the stand-in's address, File System Mode.
"$PY" - "$DORIEL_REGISTRY" "$DEMO" "$PORT" <<'PYEOF'
import sys
sys.path.insert(0, "scripts")
from demo_settings import esc, load, save
path, demo, port = sys.argv[1:4]
demo = esc(demo)
values = load(path)
values.setdefault("Files", {}).update({"Path": "s:%s/data/" % demo, "Server": "s:%s/server/" % demo})
values.setdefault("DorielServer", {}).update({"IP": "s:127.0.0.1", "Port": "s:%s" % port})
values.setdefault("ODBC", {})["CANCEL"] = "d:1"
save(path, values)
PYEOF

# Access rules of the demo: named doors, a few time zones and door groups (first run only).
"$PY" scripts/demo-access.py "$DEMO/data"
"$PY" scripts/demo-download.py "$DEMO/data"
# Lift floors and names, and the point names of a 160E (first run only).
"$PY" scripts/demo-lifts.py "$DEMO/data"
# Its floor plan: the office with a symbol per door of the stand-in's site (first run only).
"$PY" scripts/demo-plan.py "$DEMO/data"
# The two days before today: their punches, and the daily results computed from them (first run only).
"$PY" scripts/demo-reports.py "$DEMO/server" 5000 "$DEMO/data"
# Run-time attendance transfer: the live list's punches go to data/YYYYMMDD.txt (first run only).
"$PY" scripts/demo-attendance.py "$DORIEL_REGISTRY"
# A card text file to import from the user editor's Tools Box (first run only).
"$PY" scripts/demo-cards.py "$DEMO/data"
# A project file of the demo's paths (first run only) and the backup dialog's own folder.
"$PY" scripts/demo-project.py "$DEMO" "$DORIEL_REGISTRY"
# A camera for "Show Picture": a local MJPEG stream watching door 1 of node 1.
"$PY" tests/monitor/mjpeg_server.py --forever >"$DEMO/camera.out" 2>&1 &
CAMERA=$!
trap 'kill "$STANDIN" "$CAMERA" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  grep -q '^PORT ' "$DEMO/camera.out" 2>/dev/null && break
  sleep 0.05
done
if CAMPORT=$(sed -n 's/^PORT //p' "$DEMO/camera.out") && [[ -n "$CAMPORT" ]]; then
  "$PY" scripts/demo-camera.py "$DORIEL_REGISTRY" "http://127.0.0.1:$CAMPORT/"
fi

echo "Demo site: $DEMO (stand-in server on 127.0.0.1:$PORT)"
echo "Operators: tandreviel/tandreviel (level 63), brenu/brenu (level 63), plome/plome (level 0)"
echo "File > Exit is offered once you have logged out (File > Login, then Exit in its box)."
"$BUILD/bin/DorielClient" "$@"
