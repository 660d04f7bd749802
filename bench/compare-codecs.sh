#!/usr/bin/env bash
# Whole-process comparisons of the message library's text encoders (through mime_codec_cli, the
# public calls) with openssl base64, coreutils base64 and Python's binascii, on the same file.
# Each row runs ours and the peer alternately, RUNS times each; it prints the median of the
# paired ratios (peer time / our time: above 1, ours is faster), both medians, the CPU time
# ratio, and the peak resident memory of each side (/usr/bin/time -f %M). The load average is
# printed with every row: figures taken on a loaded machine say little. Each row is also printed
# as one summary line for bench/run-all.sh:
#   FIGURE|compare-codecs: <row>|<ratio>x|<ours peak MiB>|<peer peak MiB>|<load start>|<load end>
#
#   bench/compare-codecs.sh [BUILD_DIR]     (default build/bench; RUNS=7 SIZE_MB=64 to change)
set -euo pipefail

BUILD=${1:-build/bench}
CLI=$BUILD/bin/mime_codec_cli
RUNS=${RUNS:-7}
SIZE_MB=${SIZE_MB:-64}
PY=/usr/bin/python3
[ -x "$CLI" ] || { echo "no $CLI: build the target mime_codec_cli (-DDORIEL_BENCH=ON)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/codecs.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
IN=$WORK/data.bin
head -c "$((SIZE_MB << 20))" /dev/urandom > "$IN"
openssl base64 -in "$IN" -out "$WORK/data.b64"                      # 64-character lines
"$CLI" encode quoted "$IN" "$WORK/data.qp"

# One timed run: wall seconds, CPU seconds and peak KiB on one line.
measure() {
    local t0 t1
    t0=$(date +%s%N)
    /usr/bin/time -f "%U %S %M" -o "$WORK/time" "$@" > /dev/null
    t1=$(date +%s%N)
    read -r user sys kib < "$WORK/time"
    echo "$(( t1 - t0 )) $user $sys $kib"
}

# row LABEL INPUT -- OUR COMMAND -- PEER COMMAND   (@OUT@ becomes a file in the work folder)
row() {
    local label=$1 input=$2
    shift 3
    local ours=() peer=()
    while [ "$1" != "--" ]; do ours+=("${1//@OUT@/$WORK/ours.out}"); shift; done
    shift
    for a in "$@"; do peer+=("${a//@OUT@/$WORK/peer.out}"); done
    local samples=() loadstart
    loadstart=$(cut -d' ' -f1 /proc/loadavg)
    for ((k = 0; k < RUNS; ++k)); do
        # Alternate which side goes first, so neither always meets a warm or a cold cache.
        if ((k % 2)); then p=$(measure "${peer[@]}"); o=$(measure "${ours[@]}")
        else o=$(measure "${ours[@]}"); p=$(measure "${peer[@]}"); fi
        samples+=("$o $p")
    done
    local inbytes outbytes
    inbytes=$(stat -c %s "$input")
    outbytes=$(stat -c %s "$WORK/ours.out")
    printf '%s\n' "${samples[@]}" | "$PY" -c '
import statistics as st, sys
label, inb, outb, load, loadstart = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
# per run: ours wall ns, user s, sys s, KiB, then the same for the peer
rows = [list(map(float, l.split())) for l in sys.stdin if l.strip()]
ratio = st.median(r[4] / r[0] for r in rows)
cpu = st.median((r[5] + r[6]) / max(r[1] + r[2], 0.005) for r in rows)
ow = st.median(r[0] for r in rows) / 1e9
pw = st.median(r[4] for r in rows) / 1e9
om = max(r[3] for r in rows) / 1024
pm = max(r[7] for r in rows) / 1024
bound = (2 * inb + outb) / 2**20
print(f"{label:34} ratio {ratio:5.2f}  ours {ow:6.3f} s  peer {pw:6.3f} s  cpu ratio {cpu:5.2f}  "
      f"peak ours {om:6.1f} MiB (bound {bound:.0f})  peer {pm:6.1f} MiB  load {load}")
print(f"FIGURE|compare-codecs: {label}|{ratio:.2f}x|{om:.1f}|{pm:.1f}|{loadstart}|{load.split()[0]}")
' "$label" "$inbytes" "$outbytes" "$(cut -d' ' -f1-3 /proc/loadavg)" "$loadstart"
}

PYENC='import binascii, sys; open(sys.argv[2], "wb").write(binascii.%s(open(sys.argv[1], "rb").read()%s))'
echo "input: $SIZE_MB MiB of random bytes; $RUNS runs of each side, alternating"
row "base64 encode vs openssl base64" "$IN" -- "$CLI" encode base64 "$IN" @OUT@ -- \
    openssl base64 -in "$IN" -out @OUT@
row "base64 encode vs coreutils base64" "$IN" -- "$CLI" encode base64 "$IN" @OUT@ -- \
    sh -c 'base64 "$1" > "$2"' sh "$IN" @OUT@
row "base64 encode vs Python binascii" "$IN" -- "$CLI" encode base64 "$IN" @OUT@ -- \
    "$PY" -c "$(printf "$PYENC" b2a_base64 '')" "$IN" @OUT@
row "base64 decode vs openssl base64 -d" "$WORK/data.b64" -- "$CLI" decode base64 "$WORK/data.b64" @OUT@ -- \
    openssl base64 -d -in "$WORK/data.b64" -out @OUT@
row "base64 decode vs coreutils base64 -d" "$WORK/data.b64" -- "$CLI" decode base64 "$WORK/data.b64" @OUT@ -- \
    sh -c 'base64 -d "$1" > "$2"' sh "$WORK/data.b64" @OUT@
row "QP encode vs Python binascii" "$IN" -- "$CLI" encode quoted "$IN" @OUT@ -- \
    "$PY" -c "$(printf "$PYENC" b2a_qp ', istext=False')" "$IN" @OUT@
row "QP decode vs Python binascii" "$WORK/data.qp" -- "$CLI" decode quoted "$WORK/data.qp" @OUT@ -- \
    "$PY" -c "$(printf "$PYENC" a2b_qp '')" "$WORK/data.qp" @OUT@
