#!/usr/bin/env bash
# Installs what is missing, builds and starts the client on a demo data folder in
# File System Mode, with the stand-in communication server as a small demo site.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh

BUILD=${DORIEL_RUN_BUILD:-build/run}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDORIEL_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)"

if [[ ! -x "$BUILD/bin/DorielClient" ]]; then
  echo "The libraries are built; the DorielClient program itself is not built yet."
  exit 0
fi
exec bash scripts/demo.sh "$BUILD"
