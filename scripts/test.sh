#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UBSan, and runs every test.
# Peers (MariaDB, the stand-in server, the SMTP server) are started by the tests' fixtures.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh --test

BUILD=${DORIEL_TEST_BUILD:-build/test}
# Jobs: a quarter of the cores, at least two. The virtual machines CI runs on share their cores:
# one compile took 10 CPU-seconds alone, 14 with four at once and 21 with eight on 8 vCPUs, for
# little wall time (the cold build: 48 CPU-minutes in 7.0 min at -j8, 30 in 7.6 at -j4). The
# package and fuzz builds inside the suite take the same number (DORIEL_JOBS).
quarter=$(($(nproc) / 4))
export DORIEL_JOBS=${DORIEL_JOBS:-$((quarter > 2 ? quarter : 2))}
# Line tables are all the sanitizers' reports need (function, file and line); full debug
# information would cost about a quarter of the build's time.
# Warnings are errors here (DORIEL_WERROR), not in the builds users run.
# One thread per link: ninja already runs several jobs at once, and mold's threads cost CPU of their own.
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDORIEL_SANITIZE=ON -DDORIEL_TESTS=ON -DDORIEL_WERROR=ON \
  -DDORIEL_LINK_THREADS=1 -DCMAKE_CXX_FLAGS="-O1" -DCMAKE_CXX_FLAGS_DEBUG="-g1" -DCMAKE_C_FLAGS_DEBUG="-g1" >/dev/null
cmake --build "$BUILD" -j "$DORIEL_JOBS"

# Leaks fail a test; what system libraries keep until exit is listed in tests/lsan.supp (each
# test also carries that setting, so ctest alone in the build folder checks the same way).
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$BUILD"
ctest -j "$DORIEL_JOBS" --output-on-failure --timeout 600 "$@"
