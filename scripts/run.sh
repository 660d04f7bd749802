#!/usr/bin/env bash
# Installs what is missing, builds and starts the client on a demo data folder in
# File System Mode, with the stand-in communication server as a small demo site.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh

BUILD=${DORIEL_RUN_BUILD:-build/run}
# Only what the demo runs: the client (with the libraries it links) and its language library.
# Line tables are enough for a readable crash report and cost far less than full debug information.
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDORIEL_TESTS=OFF \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target DorielClient English

exec bash scripts/demo.sh "$BUILD"
