#!/bin/bash
# Builds the Debian package the way the README does (a RelWithDebInfo tree of its own, with
# Debian's hardening flags; the test build's sanitizers are no part of a package), checks its
# file list, its metadata (lintian,
# desktop-file-validate, appstreamcli), installs it with apt-get, starts the client from the
# menu entry's Exec line under Xvfb on a fresh home (screenshot in artifacts/), and removes it
# again, checking that none of its files is left. Started for a new user whose server does not
# answer, the program asks for the address, then names the address it tried and the settings file
# that holds it (read from its log, where every message box is written).
#   deb.sh <build folder> <stand-in folder>
# Installing needs root (CI runs as root); without it, or without the tools, the test is skipped.
set -euo pipefail
BUILD=$(cd "${1:?build folder}" && pwd)
STANDIN=${2:?stand-in folder}
SKIP=77
APP_ID=com.korvane.DorielClient
LIB=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/doriel

for tool in cpack dpkg-architecture dpkg-deb lintian desktop-file-validate appstreamcli apt-get Xvfb xwininfo xdotool import flock; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit $SKIP; }
done

WORK="$BUILD/package-test"
rm -rf "$WORK"
mkdir -p "$WORK" "$BUILD/artifacts"
fail() { echo "FAIL: $*" >&2; exit 1; }

# --- the package ------------------------------------------------------------------------------
# The package's tree is kept between runs (only what changed is built again). No debug
# information: the package's programs are stripped, so it would only cost build time.
SRC=$(cd "$(dirname "$0")/../.." && pwd)
PKG_BUILD="$BUILD/package-build"
launcher=()
if command -v ccache >/dev/null 2>&1; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# Warnings are errors here as in the test build: -O2 brings checks of its own (-Warray-bounds).
cmake -S "$SRC" -B "$PKG_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDORIEL_TESTS=OFF -DDORIEL_WERROR=ON \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g0 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g0 -DNDEBUG" \
    "${launcher[@]}" >"$WORK/configure.log" 2>&1 || { cat "$WORK/configure.log"; fail "configure the package build"; }
cmake --build "$PKG_BUILD" -j "${DORIEL_JOBS:-$(nproc)}" >"$WORK/build.log" 2>&1 || { tail -50 "$WORK/build.log"; fail "package build"; }
echo "package build: ${SECONDS}s"
cpack -G DEB --config "$PKG_BUILD/CPackConfig.cmake" -B "$WORK/out" >"$WORK/cpack.log" 2>&1 \
    || { cat "$WORK/cpack.log"; fail "cpack"; }
DEB=$(ls "$WORK"/out/doriel_*.deb)
echo "cpack: ${SECONDS}s"
echo "package: $DEB ($(du -k "$DEB" | cut -f1) kB)"
dpkg-deb -I "$DEB" | sed -n '/Package:/,$p'

dpkg-deb -c "$DEB" | awk '{print $6 ($7 ? " " $7 " " $8 : "")}' | sed 's|^\./|/|' >"$WORK/contents"
expected=(
    /usr/bin/doriel
    $LIB/DorielClient
    $LIB/HIDApi.so
    $LIB/DorielVision.so
    $LIB/Language/English.so
    /usr/share/doriel/data/Default.pic
    /usr/share/doriel/data/Dorielclient.jpg
    /usr/share/applications/$APP_ID.desktop
    /usr/share/metainfo/$APP_ID.metainfo.xml
    /usr/share/man/man1/doriel.1.gz
    /usr/share/doc/doriel/copyright
    /usr/share/doc/doriel/changelog.gz
)
for size in 16 24 32 48 64 128 256; do
    expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/$APP_ID.png")
done
for lib in TovrinNet TovrinMime TovrinMail TovrinWindow; do
    expected+=("$LIB/lib$lib.so.1.0.0" "$LIB/lib$lib.so.1 -> lib$lib.so.1.0.0")
done
for f in "${expected[@]}"; do
    grep -qxF "$f" "$WORK/contents" || { cat "$WORK/contents"; fail "$f is not in the package"; }
done
# Only the run-time files: no plain .so names for linking, nothing outside /usr, no tests.
if grep -E '\.so$|^/(etc|opt|home|root|tmp|var)/|/tests?/|_test' "$WORK/contents" | grep -v -e 'English\.so$' -e 'HIDApi\.so$' -e 'DorielVision\.so$'; then
    fail "unexpected files in the package"
fi
depends=$(dpkg-deb -f "$DEB" Depends)
[[ "$depends" == *libqt6widgets6* && "$depends" == *libhidapi-hidraw0* && "$depends" == *libopencv-videoio* ]] || fail "Depends from dpkg-shlibdeps: $depends"
# The libraries keep their SONAME.
dpkg-deb -x "$DEB" "$WORK/root"
for lib in TovrinNet TovrinMime TovrinMail TovrinWindow; do
    soname=$(objdump -p "$WORK/root$LIB/lib$lib.so.1.0.0" | awk '/SONAME/ {print $2}')
    [[ "$soname" == "lib$lib.so.1" ]] || fail "lib$lib SONAME: $soname"
done

# --- metadata ---------------------------------------------------------------------------------
desktop-file-validate "$WORK/root/usr/share/applications/$APP_ID.desktop"
appstreamcli validate --no-net "$WORK/root/usr/share/metainfo/$APP_ID.metainfo.xml"
# Errors fail, and so do the hardening tags and sections left by the strip step (informational
# ones); the other tags are printed for a person to read.
lintian --fail-on error --display-info --tag-display-limit 0 "$DEB" 2>&1 | tee "$WORK/lintian.log" \
    || fail "lintian reports errors"
if grep -E '^[EWI]: [^ ]+: hardening-' "$WORK/lintian.log"; then
    fail "a binary of the package misses a hardening flag"
fi
if grep -E '^[EWI]: [^ ]+: binary-has-unneeded-section' "$WORK/lintian.log"; then
    fail "the strip step left a section nothing reads"
fi

echo "metadata checked: ${SECONDS}s"
# --- install, start from the menu entry, remove ----------------------------------------------
if [[ $(id -u) -ne 0 ]]; then
    echo "SKIP: installing needs root"
    exit $SKIP
fi
# One package test at a time on a machine: it installs into the system.
exec 9>/var/lock/doriel-package-test.lock
flock 9
if dpkg-query -W -f='${db:Status-Status}' doriel 2>/dev/null | grep -q '^installed$'; then
    fail "doriel is already installed here; the test would remove it"
fi

XVFB=""
CLIENT=""
cleanup() {
    [[ -n "$CLIENT" ]] && kill "$CLIENT" 2>/dev/null || true
    [[ -n "$XVFB" ]] && kill "$XVFB" 2>/dev/null || true
    if dpkg-query -W -f='${db:Status-Status}' doriel 2>/dev/null | grep -q '^installed$'; then
        DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq doriel >/dev/null 2>&1 || true
    fi
}
trap cleanup EXIT

DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$DEB" >"$WORK/install.log" 2>&1 \
    || { cat "$WORK/install.log"; fail "apt-get install"; }
dpkg -L doriel | sort >"$WORK/installed"

# A new user: an empty home, the server's address in the settings, nothing else.
HOME_DIR="$WORK/home"
mkdir -p "$HOME_DIR/.config/KORVANE/DorielClient" "$WORK/tmp"
PORT=$(cat "$STANDIN/standin.port")
printf '[DorielServer]\nIP=s:127.0.0.1\nPort=s:%s\n' "$PORT" >"$HOME_DIR/.config/KORVANE/DorielClient/registry.ini"

exec 3>"$WORK/display"
# -noreset: each xwininfo below connects and leaves; without it the server resets as the last client
# goes, and a client connecting during the reset is refused.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset >"$WORK/xvfb.log" 2>&1 &
XVFB=$!
exec 3>&-
for _ in $(seq 600); do [[ -s "$WORK/display" ]] && break; sleep 0.1; done
[[ -s "$WORK/display" ]] || { cat "$WORK/xvfb.log"; fail "Xvfb did not start"; }
DISPLAY=":$(head -n1 "$WORK/display")"
xwininfo -display "$DISPLAY" -root >/dev/null || { cat "$WORK/xvfb.log"; fail "Xvfb on $DISPLAY does not answer"; }
# xdotool takes its display from the environment only.
xdo() { DISPLAY="$DISPLAY" xdotool "$@"; }

# The menu entry's command, field codes dropped.
EXEC=$(sed -n 's/^Exec=//p' "/usr/share/applications/$APP_ID.desktop" | sed 's/ %[fFuUik]//g')
echo "Exec: $EXEC"
env -i HOME="$HOME_DIR" PATH=/usr/local/bin:/usr/bin:/bin DISPLAY="$DISPLAY" TMPDIR="$WORK/tmp" \
    LANG=C.UTF-8 QT_QPA_PLATFORM=xcb DORIEL_LOG="$WORK/client.log" \
    ASAN_OPTIONS=detect_leaks=0 \
    sh -c "exec $EXEC" >"$WORK/client.out" 2>&1 &
CLIENT=$!
# Its main window is mapped on the X server.
viewable() {
    local id
    for id in $(xwininfo -display "$DISPLAY" -root -tree | awk '/"DorielClient/ {print $1}'); do
        xwininfo -display "$DISPLAY" -id "$id" | grep -q 'Map State: IsViewable' && return 0
    done
    return 1
}
for _ in $(seq 1800); do viewable && break; kill -0 "$CLIENT" 2>/dev/null || break; sleep 0.1; done
viewable || { cat "$WORK/client.out" "$WORK/xvfb.log"; fail "no DorielClient window is shown"; }
# The start-up went through to the main frame (the log-in dialog then waits for a person).
grep -q "startup: main-frame" "$WORK/client.log" || fail "start-up stopped: $(cat "$WORK/client.log")"
import -display "$DISPLAY" -window root "$BUILD/artifacts/package-desktop-start.png"

# It runs on the seeded folder of the user's XDG data directory.
DATA="$HOME_DIR/.local/share/doriel"
[[ -f "$DATA/Default.pic" ]] || fail "data folder not seeded: $(ls -la "$DATA")"
[[ "$(readlink "$DATA/Language")" == $LIB/Language ]] || fail "language link: $(ls -la "$DATA")"
grep -qx "Path=s:$DATA/" "$HOME_DIR/.config/KORVANE/DorielClient/registry.ini" || fail "settings not pointed at $DATA"
grep -q "language:English.so" "$WORK/client.log" || fail "English.so not loaded: $(cat "$WORK/client.log")"

kill "$CLIENT"
wait "$CLIENT" 2>/dev/null || true
CLIENT=""

# --- a new user whose site server does not answer: the start-up says what it needs -----------
# The address dialog comes first; cancelled, the message names the address tried and the
# settings file that holds it, and the program ends when the message is closed. The log is the
# witness (the box is written there as it is shown); the X server is asked only for the two
# windows to answer. Waits are bounded in seconds, not in rounds: on a loaded machine a round of
# xdotool can itself take seconds.
NOSERVER_HOME="$WORK/home-noserver"
NOSERVER_REGISTRY="$NOSERVER_HOME/.config/KORVANE/DorielClient/registry.ini"
NOSERVER_LOG="$WORK/noserver.log"
mkdir -p "$(dirname "$NOSERVER_REGISTRY")"
# A port that nothing listens on: taken from the kernel and let go again.
NOSERVER_PORT=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf '[DorielServer]\nIP=s:127.0.0.1\nPort=s:%s\n' "$NOSERVER_PORT" >"$NOSERVER_REGISTRY"
env -i HOME="$NOSERVER_HOME" PATH=/usr/local/bin:/usr/bin:/bin DISPLAY="$DISPLAY" TMPDIR="$WORK/tmp" \
    LANG=C.UTF-8 QT_QPA_PLATFORM=xcb DORIEL_LOG="$NOSERVER_LOG" \
    sh -c "exec $EXEC" >"$WORK/noserver.out" 2>&1 &
CLIENT=$!
noserver_fail() { cat "$WORK/noserver.out"; xwininfo -display "$DISPLAY" -root -tree | grep '"' || true; fail "$*"; }
# until <seconds> <command...>: true once the command holds, false when the time is up.
until_within() {
    local end=$((SECONDS + $1))
    shift
    while ((SECONDS < end)); do
        "$@" && return 0
        sleep 0.5
    done
    "$@"
}
logged() { grep -qF -- "$1" "$NOSERVER_LOG" 2>/dev/null; }
running() { kill -0 "$CLIENT" 2>/dev/null; }
until_within 300 logged "link: cannot connect to 127.0.0.1:$NOSERVER_PORT" \
    || noserver_fail "the program did not try 127.0.0.1:$NOSERVER_PORT"
# Escape on the address dialog, again until the message box is logged (a key sent while the
# dialog is being mapped can be lost).
escape_address_dialog() {
    local w
    for w in $(xdo search --onlyvisible --name '^Connect to DorielServer$' 2>/dev/null); do
        [[ -s "$BUILD/artifacts/package-noserver-address.png" ]] \
            || import -display "$DISPLAY" -window root "$BUILD/artifacts/package-noserver-address.png"
        xdo key --window "$w" Escape 2>/dev/null || true
    done
    logged "(0x08)."
}
rm -f "$BUILD/artifacts/package-noserver-address.png"
until_within 300 escape_address_dialog || noserver_fail "no message after the address dialog: $(cat "$NOSERVER_LOG")"
[[ -s "$BUILD/artifacts/package-noserver-address.png" ]] || noserver_fail "the address dialog was never shown"
grep -qF "Tried DorielServer at 127.0.0.1, port $NOSERVER_PORT." "$NOSERVER_LOG" \
    || noserver_fail "the message does not name the address tried: $(cat "$NOSERVER_LOG")"
grep -qF "The address is set in $NOSERVER_REGISTRY, section [DorielServer], values IP and Port" "$NOSERVER_LOG" \
    || noserver_fail "the message does not say where the address is set: $(cat "$NOSERVER_LOG")"
# Return on the message box (titled with the program's name) ends the program.
close_message() {
    local w
    running || return 0
    for w in $(xdo search --onlyvisible --name '^DorielClient$' 2>/dev/null); do
        [[ -s "$BUILD/artifacts/package-noserver-message.png" ]] \
            || import -display "$DISPLAY" -window root "$BUILD/artifacts/package-noserver-message.png"
        xdo key --window "$w" Return 2>/dev/null || true
    done
    sleep 0.5
    ! running
}
rm -f "$BUILD/artifacts/package-noserver-message.png"
until_within 300 close_message || noserver_fail "the program did not end when its message was closed"
wait "$CLIENT" 2>/dev/null || true
CLIENT=""
logged "startup: exit" || noserver_fail "the start-up did not end by itself: $(tail -3 "$NOSERVER_LOG")"

DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq doriel >"$WORK/remove.log" 2>&1 \
    || { cat "$WORK/remove.log"; fail "apt-get remove"; }
status=$(dpkg-query -W -f='${db:Status-Status}' doriel 2>/dev/null || true)
[[ -z "$status" || "$status" == not-installed ]] || fail "after removal dpkg says: $status"
left=0
while read -r f; do
    case "$f" in $LIB*|/usr/share/doriel*|/usr/share/doc/doriel*) ;; *) [[ -d "$f" ]] && continue ;; esac
    if [[ -e "$f" || -L "$f" ]]; then echo "left behind: $f"; left=1; fi
done <"$WORK/installed"
((left == 0)) || fail "files left after apt-get remove"
echo "PASS (${SECONDS}s)"
