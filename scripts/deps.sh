#!/usr/bin/env bash
# Installs the Debian packages the build (and, with --test, the tests) need; only what is missing.
set -euo pipefail

BUILD_PKGS=(build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-multimedia-dev unixodbc-dev odbc-mariadb libjsoncpp-dev libopencv-dev
  libjpeg-dev libbz2-dev libqrcodegen-dev libxlsxwriter-dev libssl-dev libidn2-dev libicu-dev
  libhidapi-dev libxcb1-dev python3 fonts-dejavu-core fonts-droid-fallback
  xdg-utils  # reports open in the desktop's text editor through xdg-open
  mold)  # the linker (CMakeLists.txt uses it when present)
TEST_PKGS=(libgtest-dev libgmock-dev libbenchmark-dev mariadb-server mariadb-client
  python3-aiosmtpd python3-openpyxl python3-pil poppler-utils zbar-tools imagemagick xvfb trayer xdotool x11-utils
  socat openssl unixodbc iproute2 procps binutils util-linux bzip2 clang-14 libclang-rt-14-dev
  clang-format  # scripts/format.sh and the layout check
  libgmime-3.0-dev  # a second reader in the message read tests and the parse benchmark
  dpkg-dev lintian desktop-file-utils appstream)  # the package test
# The CPU hog of scripts/stress-suite.sh.
TEST_PKGS+=(stress-ng)
# The cluster tests: three Galera nodes (a node brought back joins by mariabackup state
# transfer, which socat streams), and HAProxy in front of them.
TEST_PKGS+=(galera-4 mariadb-backup haproxy)

pkgs=("${BUILD_PKGS[@]}")
if [[ "${1:-}" == "--test" ]]; then
  pkgs+=("${TEST_PKGS[@]}")
fi

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi
