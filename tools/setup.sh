#!/usr/bin/env bash
# Installs the Debian 12 packages Tarnvel needs to build, test and run.
# Idempotent: installs only what is missing. Works as root, or through sudo.
set -euo pipefail

packages=(
  build-essential cmake pkg-config make git
  qtbase5-dev libqt5serialport5-dev libqt5svg5-dev qttools5-dev-tools libqcustomplot-dev
  libhidapi-dev libusb-1.0-0-dev libdw-dev libelf-dev binutils libgsf-1-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  gcc-arm-none-eabi libnewlib-arm-none-eabi libunicorn-dev
  python3 python3-xlrd socat
  umockdev libumockdev-dev gir1.2-umockdev-1.0
  xvfb xauth openbox xdotool fonts-noto-cjk imagemagick poppler-utils lintian
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
echo "setup: installing ${missing[*]}"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
