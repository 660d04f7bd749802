#!/usr/bin/env bash
# Starts DorielClient on a demo site: a data folder and registry of its own under the build
# folder, the stand-in communication server in model mode with its demo site, and the client
# in File System Mode. Usage: scripts/demo.sh <build dir> [operator password]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=$(cd "${1:?build folder}" && pwd)
shift || true
PY=${DORIEL_PYTHON:-/usr/bin/python3}

DEMO="$BUILD/demo"
mkdir -p "$DEMO/data/Language" "$DEMO/server"
cp -f "$BUILD/bin/Language/English.so" "$DEMO/data/Language/English.so"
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
export DORIEL_REGISTRY="$DEMO/registry.ini"
"$PY" - "$DORIEL_REGISTRY" "$DEMO" "$PORT" <<'PYEOF'
import sys
path, demo, port = sys.argv[1:4]
def esc(t):
    for a, b in (("\\", "\\\\"), ("=", "\\="), ("[", "\\["), ("]", "\\]")):
        t = t.replace(a, b)
    return t
demo = esc(demo)
values = {}
section = None
try:
    for line in open(path, encoding="utf-8"):
        line = line.rstrip("\n")
        if line.startswith("["):
            section = line[1:-1]
            values.setdefault(section, {})
        elif "=" in line and section:
            k, v = line.split("=", 1)
            values[section][k] = v
except FileNotFoundError:
    pass
values.setdefault("Files", {}).update({"Path": "s:%s/data/" % demo, "Server": "s:%s/server/" % demo})
values.setdefault("DorielServer", {}).update({"IP": "s:127.0.0.1", "Port": "s:%s" % port})
values.setdefault("ODBC", {})["CANCEL"] = "d:1"
with open(path, "w", encoding="utf-8") as fh:
    for s, kv in values.items():
        fh.write("[%s]\n" % s)
        for k, v in kv.items():
            fh.write("%s=%s\n" % (k, v))
        fh.write("\n")
PYEOF

# Access rules of the demo: named doors, a few time zones and door groups (first run only).
"$PY" scripts/demo-access.py "$DEMO/data"

echo "Demo site: $DEMO (stand-in server on 127.0.0.1:$PORT)"
echo "Operators: plome/plome (level 0), tandreviel/tandreviel (level 63)"
export DORIEL_INSTANCE=demo
"$BUILD/bin/DorielClient" "$@"
