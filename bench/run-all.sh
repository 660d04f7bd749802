#!/usr/bin/env bash
# Runs every comparison of the bench folder and prints one markdown table of their figures.
#
#   bench/run-all.sh [BUILD_DIR]          (default build/bench)
#
# Each step is one benchmark program (or script) that prints, besides its own output, one
# summary line per figure:
#   FIGURE|<name>|<value>|<ours peak MiB>|<peer peak MiB or ->|<load start>|<load end>
# (bench/common/PairedRatio.h, bench/compare-codecs.sh); this script turns those into the table.
# Builds nothing: a step whose program is missing is named under the table with the target to
# build. Every step's whole output is kept in LOGS (default BUILD_DIR/bench-logs).
#
# To change the length of a run:
#   REPS=5          repetitions of the interleaved in-process comparisons
#   SLOW_REPS=3     repetitions of the long ones (month report, MIME parse, SMTP, lift, client)
#   RUNS=5          runs of each side in compare-codecs.sh (SIZE_MB=64 its input)
#   MIMEPARSE_MESSAGES=20000  SMTP_MESSAGES=100  DORIEL_MONTH_USERS=1000   sizes of some steps
#   DOWNLOAD_ARGS=--benchmark_filter=...   narrows the user card download (four downloads)
#   PAIRS=$REPS  SCROLL_SECONDS=10   the operator bench's pairs of runs (File System Mode, SQL mode)
#                                    and each run's Page Down seconds
#   ONLY=regex      runs only the steps whose line matches
set -uo pipefail

SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-build/bench}
BIN=$BUILD/bin
REPS=${REPS:-5}
SLOW_REPS=${SLOW_REPS:-3}
export RUNS=${RUNS:-5}
LOGS=${LOGS:-$BUILD/bench-logs}
ONLY=${ONLY:-}
DOWNLOAD_ARGS=${DOWNLOAD_ARGS:-}
export PAIRS=${PAIRS:-$REPS} SCROLL_SECONDS=${SCROLL_SECONDS:-10}
R="--benchmark_repetitions=$REPS"
S="--benchmark_repetitions=$SLOW_REPS"
# The bulk read's headline is the median of at least nine pairs.
NET_REPS=$(( REPS > 9 ? REPS : 9 ))

# The steps, one a line: a program of BUILD_DIR/bin or a script of bench/, then its arguments
# (expanded when the step runs). Add a line here for a new comparison.
STEPS=(
    'net_bench --benchmark_repetitions=$NET_REPS'
    'mime_bench $R "--benchmark_filter=Public|Python|Coreutils"'
    'compare-codecs.sh $BUILD'
    'odbc_bench $R'
    'mimeparse_bench $S'
    'mimecompose_bench $R'
    'smtp_bench $S'
    'backup_bench $R'
    'month_report_bench $S'
    'attendance_bench $R'
    'attendance_export_bench $R'
    'users_cardtext_bench $R'
    'download_bench $DOWNLOAD_ARGS'
    'lift_bench $S'
    'plan_scan_bench $R'
    'card_download_bench $R'
    'client_bench $S'
    'operator.sh $BUILD'
)

mkdir -p "$LOGS"
load1() { cut -d' ' -f1 /proc/loadavg; }
high() { awk -v l="$1" 'BEGIN { exit !(l > 2) }'; }

figures=() missing=() failed=() loaded=()
start=$(date +%s)
for step in "${STEPS[@]}"; do
    [[ -n $ONLY && ! $step =~ $ONLY ]] && continue
    name=${step%% *}
    args=()
    [[ $step == *" "* ]] && eval "args=(${step#* })"
    if [[ $name == *.sh ]]; then
        cmd=("$SRC/bench/$name" "${args[@]}")
    else
        cmd=("$BIN/$name" "${args[@]}")
    fi
    if [[ ! -x ${cmd[0]} ]]; then
        missing+=("$name")
        echo "run-all: $name not built: cmake --build $BUILD --target ${name%.sh}" >&2
        continue
    fi
    log=$LOGS/${name%.sh}.log
    before=$(load1)
    echo "run-all: $name (load $before) ..." >&2
    t0=$(date +%s)
    "${cmd[@]}" > "$log" 2>&1
    rc=$?
    after=$(load1)
    echo "run-all: $name done in $(( $(date +%s) - t0 )) s, status $rc, load $after; output in $log" >&2
    ((rc == 0)) || failed+=("$name (status $rc)")
    if high "$before" || high "$after"; then
        loaded+=("$name ($before -> $after)")
        echo "run-all: warning: 1-minute load average above 2 around $name: $before at start, $after at end" >&2
    fi
    found=0
    while IFS= read -r line; do
        figures+=("$line")
        found=1
    done < <(grep '^FIGURE|' "$log" | cut -d'|' -f2-)
    # A script that prints only the table's rows itself is taken as it is.
    if ((!found)); then
        while IFS= read -r line; do
            figures+=("$line")
            found=1
        done < <(grep '^| ' "$log" | grep -v -e '^| figure ' -e '^|---' | sed -e 's/^| //' -e 's/ |$//' -e 's/ | /|/g')
    fi
    ((found)) || failed+=("$name (no figure printed)")
done

echo
echo "| figure | ratio or value | ours peak MiB | peer peak MiB | load start | load end |"
echo "|---|---|---:|---:|---:|---:|"
for f in "${figures[@]}"; do
    echo "| ${f//'|'/ | } |"
done
echo
cores=$(getconf _NPROCESSORS_ONLN)
(( $(nproc) < cores )) && cores="$cores ($(nproc) allowed to this run)"
echo "$cores cores; $(date -u '+%Y-%m-%d %H:%M UTC'); $(( ($(date +%s) - start) / 60 )) min; REPS=$REPS SLOW_REPS=$SLOW_REPS RUNS=$RUNS PAIRS=$PAIRS SCROLL_SECONDS=$SCROLL_SECONDS."
((${#loaded[@]})) && echo "Warning: 1-minute load average above 2 at the start or end of: ${loaded[*]}; the figures say little."
((${#failed[@]})) && echo "Failed: ${failed[*]} (see $LOGS)."
((${#missing[@]})) && echo "Not built: ${missing[*]}."
exit 0
