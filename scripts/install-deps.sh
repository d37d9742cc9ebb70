#!/usr/bin/env bash
# Installs the Debian packages that Tolva needs, in sets:
#   run      building the program and running it (scripts/run.sh installs only this one),
#            setcap included, which gives the program the bind capability for port 79
#   test     the test suite: GoogleTest, the finger client, Xvfb and the desktop tools
#   fuzz     clang with libFuzzer and the sanitizer runtimes, llvm-cov for coverage reports
#   package  the .deb and its checks: lintian, hardening-check, systemd's tools, and the live
#            systemd test's debootstrap and systemd-nspawn
#
#   bash scripts/install-deps.sh [SET...]     (no set: all of them)
#
# Safe to run again: apt skips what is already there. Not root, it installs through sudo;
# where there is no working sudo it says in one line what root must run, and fails.
set -euo pipefail

run_set=(
  # toolchain
  build-essential cmake ninja-build pkg-config
  # GUI toolkit and sounds
  qt6-base-dev qt6-base-dev-tools libgl-dev libcanberra-dev sound-theme-freedesktop
  # host-name lookups on the event loop
  libc-ares-dev
  # setcap and getcap: port 79 for a user's build (scripts/run.sh)
  libcap2-bin
)
test_set=(
  git libgtest-dev libgmock-dev clang-format-14
  # the window under Xvfb: window manager, key presses, pictures, window properties, fonts
  xvfb xauth openbox xdotool imagemagick x11-utils fonts-dejavu-core
  # the desktop test's bell watcher (its X library) and a system tray host for --tray
  libx11-dev trayer
  # the desktop test's clipboard reader and the dark desktop theme (GTK's Adwaita:dark)
  xclip qt6-gtk-platformtheme
  # a style that paints its own dark buttons (Adwaita-Dark): the dialogs' contrast under it
  adwaita-qt6
  # the icons' raster sizes, rendered from their drawings (packaging/icons/make-icons.sh)
  librsvg2-bin
  # clients and tools of the end-to-end tests
  netcat-openbsd iproute2 finger util-linux procps
)
fuzz_set=(clang-14 libclang-rt-14-dev llvm-14)
package_set=(
  mandoc desktop-file-utils dpkg-dev file man-db systemd lintian logrotate
  debootstrap systemd-container
  # hardening-check, for the packaged binary's hardening flags
  devscripts
)

sets=("$@")
if [ ${#sets[@]} -eq 0 ]; then
  sets=(run test fuzz package)
fi
packages=()
for set in "${sets[@]}"; do
  case $set in
    run) packages+=("${run_set[@]}") ;;
    test) packages+=("${test_set[@]}") ;;
    fuzz) packages+=("${fuzz_set[@]}") ;;
    package) packages+=("${package_set[@]}") ;;
    *)
      echo "install-deps: unknown set '$set' (run, test, fuzz, package)" >&2
      exit 2
      ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present (${sets[*]})"
  exit 0
fi

# Not root: sudo, if it works here (asking for the password on a terminal). Otherwise root
# is told what to run, with sudo's own words for why it did not.
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  why=""
  if ! command -v sudo >/dev/null 2>&1; then
    why="no sudo is installed"
  elif ! said=$(sudo -n true 2>&1); then
    if [ -t 0 ] && [ -t 2 ]; then
      said=$(sudo -v 2>&1) || why="sudo says: $(printf '%s\n' "$said" | grep . | tail -n 1)"
    else
      why="sudo says: $(printf '%s\n' "$said" | grep . | tail -n 1)"
    fi
    why=${why/sudo says: sudo: /sudo says: }
  fi
  if [ -n "$why" ]; then
    packages="${#missing[@]} packages are"
    [ ${#missing[@]} -ne 1 ] || packages="1 package is"
    echo "install-deps: $packages missing and this user cannot install them" \
      "(not root, and $why); as root, run: apt-get update && apt-get install -y" \
      "--no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  sudo_cmd=(sudo)
fi

# apt's -qq does not hush dpkg, which prints some lines for every package it unpacks: the
# details go to a log of their own, and one line says what is coming and where they are.
log_dir="$(cd "$(dirname "$0")/.." && pwd)/build"
mkdir -p "$log_dir"
log="$log_dir/install-deps.log"
: >"$log"
apt_get() {  # what apt-get-arguments...
  local what=$1
  shift
  echo "+ apt-get $*" >>"$log"
  if ! "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "$@" >>"$log" 2>&1; then
    tail -n 25 "$log" >&2
    echo "install-deps: $what failed; all its output is in $log" >&2
    exit 1
  fi
}
install_args=(install -y --no-install-recommends "${missing[@]}")
apt_get "apt-get update" update
# What apt would do, without doing it: the packages it installs with their dependencies,
# and the bytes it would fetch (what its cache already holds is not fetched again).
plan=$(env LC_ALL=C apt-get -s "${install_args[@]}" 2>&1) || {
  printf '%s\n' "$plan" >&2
  echo "install-deps: apt-get cannot install ${missing[*]}" >&2
  exit 1
}
count=$(printf '%s\n' "$plan" | grep -c '^Inst ' || true)
bytes=$(env LC_ALL=C apt-get --print-uris -qq "${install_args[@]}" 2>/dev/null |
  awk '{ sum += $3 } END { printf "%d", sum }')
megabytes=$(awk -v b="${bytes:-0}" 'BEGIN { printf "%.0f", b / 1000000 }')
echo "install-deps: installing $count packages ($megabytes MB to download) for ${sets[*]}; details in $log"
apt_get "installing ${missing[*]}" "${install_args[@]}"
# Warnings of a run that went through are worth a look all the same.
grep -E '^(W|E): ' "$log" >&2 || true
