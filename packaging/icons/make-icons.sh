#!/bin/sh
# Renders the desktop icons (tolva-16.png ... tolva-128.png) from their drawings: tolva.svg,
# which is also the scalable icon, for 32 pixels and up, and tolva-16.svg, the same hand drawn
# for 16 pixels on whole pixels, where a scaled-down drawing would blur. The PNGs are
# committed; the install test renders them again into a temporary directory and fails when
# they no longer match the drawings.
# Usage: make-icons.sh [OUTPUT_DIR]   (default: this directory)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here}
# ImageMagick's own convert: another one may come earlier on PATH.
convert=/usr/bin/convert
if ! command -v rsvg-convert >/dev/null 2>&1; then
    echo "make-icons.sh: rsvg-convert is missing (librsvg2-bin)" >&2
    exit 1
fi

mkdir -p "$out"
for size in 16 32 48 64 128; do
    drawing=$here/tolva.svg
    [ "$size" -eq 16 ] && drawing=$here/tolva-16.svg
    rsvg-convert -w "$size" -h "$size" "$drawing" -o "$out/tolva-$size.tmp.png"
    "$convert" "$out/tolva-$size.tmp.png" -strip -define png:exclude-chunks=date,time \
        "PNG32:$out/tolva-$size.png"
    rm -f "$out/tolva-$size.tmp.png"
done
