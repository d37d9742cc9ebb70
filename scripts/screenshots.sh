#!/bin/sh
# Renders the main window and the five dialogs into docs/screenshots/ on the offscreen
# platform: the window as it starts with the sample Finger.dat, listening on port 79 (in a
# network namespace of its own, so it needs no privileges and meets no other server).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/screenshots}
out=$root/docs/screenshots
guide=$root/src/res/help

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target tolva_screenshots

mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$root/samples/Finger.dat" "$work/"
cd "$work"

export QT_QPA_PLATFORM=offscreen
shots="$build/tests/app/tolva_screenshots"
if unshare -rn true 2>/dev/null; then
    unshare -rn sh -c 'ip link set lo up && exec "$0" "$1" "$2"' "$shots" "$out" "$guide"
else
    "$shots" "$out" "$guide"
fi
