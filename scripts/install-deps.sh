#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Tolva needs.
# Safe to run again: apt skips what is already there.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git
  # GUI toolkit and sounds
  qt6-base-dev qt6-base-dev-tools libgl-dev libcanberra-dev sound-theme-freedesktop
  fonts-dejavu-core
  # tests
  libgtest-dev libgmock-dev xvfb xauth openbox xdotool imagemagick
  netcat-openbsd iproute2 finger util-linux procps
  # fuzzing (clang with libFuzzer and the sanitizer runtimes)
  clang-14 libclang-rt-14-dev
  # packaging checks
  mandoc desktop-file-utils dpkg-dev file man-db libcap2-bin systemd
  # desktop test: window properties for xdotool's checks; the bell watcher's X library
  x11-utils libx11-dev
  # desktop test: a system tray host for --tray
  trayer
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
