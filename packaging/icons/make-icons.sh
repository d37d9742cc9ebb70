#!/bin/sh
# Renders the desktop icons (tolva-16.png ... tolva-128.png) from the main window's icon, whose
# XPM text lives in src/res/Images.cpp, so the desktop shows the same pointing finger as the
# window. The PNGs are committed; the install test renders them again into a temporary
# directory and fails when they no longer match the XPM.
# Usage: make-icons.sh [OUTPUT_DIR]   (default: this directory)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here}
images=$here/../../src/res/Images.cpp
# ImageMagick's own convert: another one may come earlier on PATH.
convert=/usr/bin/convert

mkdir -p "$out"
xpm=$out/tolva.xpm
{
    echo '/* XPM */'
    echo 'static const char* tolva[] = {'
    # The strings of kMainFrameIcon, from its declaration to the closing brace.
    sed -n '/kMainFrameIcon\[\] = {/,/};/p' "$images" | grep -o '"[^"]*"' | sed 's/$/,/'
    echo '};'
} >"$xpm"

# 32 is the drawing itself; whole multiples keep its pixels square, the others are filtered.
for size in 16 32 48 64 128; do
    case $size in
        32 | 64 | 128) scale="-filter point -resize ${size}x${size}" ;;
        *) scale="-resize ${size}x${size}" ;;
    esac
    # shellcheck disable=SC2086  # $scale is a list of options
    "$convert" "$xpm" $scale -strip -define png:exclude-chunks=date,time \
        "PNG32:$out/tolva-$size.png"
done
rm -f "$xpm"
