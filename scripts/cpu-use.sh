#!/usr/bin/env bash
# Where the CPU time of CI goes (user + system seconds, children included).
#   scripts/cpu-use.sh build DIR [cmake options]  a cold build (no ccache) of the test tree in DIR, as
#                                                 scripts/test.sh configures it, every compile and link timed
#   scripts/cpu-use.sh suite DIR [ctest options]  ctest in DIR with every test program timed (a test's
#                                                 children included) and the peers detached from the tests
#                                                 (setsid: MariaDB, the stand-in...) read from /proc
#   scripts/cpu-use.sh report DIR                 the build's phases, the top 30 suites and the peers
# The logs are DIR/cpu-build.log, DIR/cpu-tests.log and DIR/cpu-peers.log.
# (`run LOG CMD...` is the launcher the two first commands give CMake.)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
self=$root/scripts/cpu-use.sh
mode=${1:?build, suite or report}
if [[ $mode == run ]]; then
  log=$2
  shift 2
  exec /usr/bin/time -a -o "$log" -f "%e %U %S %C" "$@"
fi
dir=$(mkdir -p "${2:?build folder}" && cd "$2" && pwd)
shift 2

case $mode in
build)
  rm -f "$dir/cpu-build.log"
  launcher="bash;$self;run;$dir/cpu-build.log"
  CCACHE_DISABLE=1 cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDORIEL_SANITIZE=ON \
    -DDORIEL_TESTS=ON -DDORIEL_WERROR=ON -DCMAKE_CXX_FLAGS="-O1" -DCMAKE_CXX_FLAGS_DEBUG="-g1" \
    -DCMAKE_C_FLAGS_DEBUG="-g1" "-DCMAKE_CXX_COMPILER_LAUNCHER=$launcher" "-DCMAKE_C_COMPILER_LAUNCHER=$launcher" \
    "-DCMAKE_CXX_LINKER_LAUNCHER=$launcher" "-DCMAKE_C_LINKER_LAUNCHER=$launcher" "$@" >/dev/null
  CCACHE_DISABLE=1 cmake --build "$dir" -j "${DORIEL_JOBS:-$(nproc)}"
  ;;
suite)
  rm -f "$dir/cpu-tests.log" "$dir/cpu-peers.log"
  cmake "-DDORIEL_TEST_LAUNCHER=bash;$self;run;$dir/cpu-tests.log" "$dir" >/dev/null
  # Peers started with setsid are nobody's child: their time is read while they run.
  /usr/bin/python3 - "$dir/cpu-peers.log" "$root" <<'EOF' &
import os, sys, time
log, mark = sys.argv[1], sys.argv[2].encode()
tick = os.sysconf("SC_CLK_TCK")
seen = {}
while True:
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat", "rb") as f:
                stat = f.read()
            comm = stat[stat.index(b"(") + 1:stat.rindex(b")")].decode()
            fields = stat[stat.rindex(b")") + 2:].split()
            if fields[1] != b"1" and pid not in seen:   # ppid: detached ones only
                continue
            if pid not in seen:
                with open(f"/proc/{pid}/environ", "rb") as f:
                    if mark not in f.read():
                        continue
            seen[pid] = (comm, (int(fields[11]) + int(fields[12])) / tick)
        except (OSError, ValueError):
            pass
    with open(log, "w") as f:
        for pid, (comm, cpu) in seen.items():
            f.write(f"{cpu:.2f} {pid} {comm}\n")
    time.sleep(1)
EOF
  sampler=$!
  trap 'kill $sampler; cmake -UDORIEL_TEST_LAUNCHER "-DDORIEL_TEST_LAUNCHER=" "$dir" >/dev/null' EXIT
  (cd "$dir" && ctest "$@") || true
  ;;
report)
  /usr/bin/python3 - "$dir" <<'EOF'
import os, re, sys, collections
d = sys.argv[1]
def rows(name):
    p = os.path.join(d, name)
    if not os.path.exists(p):
        return
    for line in open(p, errors="replace"):
        m = re.match(r"([\d.]+) ([\d.]+) ([\d.]+) (.*)", line)
        if m:
            yield float(m[2]) + float(m[3]), m[4]
phases = collections.Counter()
for cpu, cmd in rows("cpu-build.log"):
    out = re.search(r" -o (\S+)", cmd)
    out = out[1] if out else ""
    if out.endswith(".o") or " -c " in cmd:
        kind = "pch" if ".gch" in out or "cmake_pch" in out else "objects"
        where = "tests" if out.startswith("tests/") else "product"
        phases[f"{where} {kind}"] += cpu
    else:
        phases["tests links" if out.startswith("bin/") and " -no-pie" in cmd else "product links"] += cpu
if phases:
    print("build phase            CPU-min")
    for k, v in sorted(phases.items(), key=lambda kv: -kv[1]):
        print(f"{k:22} {v / 60:7.1f}")
    print(f"{'total':22} {sum(phases.values()) / 60:7.1f}")
tests = collections.Counter()
programs = collections.Counter()
for cpu, cmd in rows("cpu-tests.log"):
    prog = os.path.basename(cmd.split()[0])
    case = re.search(r"--gtest_filter=(\S+)", cmd)
    if not case:
        continue   # the discovery's listing
    tests[f"{prog} {case[1]}"] += cpu
    programs[prog] += cpu
if tests:
    print(f"\ntest programs: {sum(tests.values()) / 60:.1f} CPU-min in {len(tests)} suites; top 30 suites (CPU-s):")
    for k, v in tests.most_common(30):
        print(f"{v:8.1f} {k}")
    print("top 20 programs (CPU-s, suites):")
    count = collections.Counter(k.split()[0] for k in tests)
    for k, v in programs.most_common(20):
        print(f"{v:8.1f} {k} ({count[k]})")
p = os.path.join(d, "cpu-peers.log")
if os.path.exists(p):
    peers = collections.Counter()
    for line in open(p):
        cpu, _, comm = line.split(None, 2)
        peers[comm.strip()] += float(cpu)
    print("\ndetached peers (CPU-s):")
    for k, v in peers.most_common(15):
        print(f"{v:8.1f} {k}")
EOF
  ;;
*)
  echo "usage: cpu-use.sh build|suite|report DIR [options]" >&2
  exit 2
  ;;
esac
