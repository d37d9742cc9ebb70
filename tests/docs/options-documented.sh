#!/usr/bin/env bash
# Every option that `tolva --help` lists is told of in the guide (src/res/help/tolva.html), the
# manual page (packaging/tolva.1) and README.md, so that a new option cannot be left out of
# one of them. The options are read from the program at run time.
#
# Usage: options-documented.sh BINARY
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: options-documented.sh BINARY" >&2
    exit 2
fi
root=$(cd "$(dirname "$0")/../.." && pwd)
guide=$root/src/res/help/tolva.html
manual=$root/packaging/tolva.1
readme=$root/README.md

options=$("$1" --help | grep -oE -- '--[a-z][a-z0-9-]*' | sort -u)
[ -n "$options" ] || {
    echo "FAIL: $1 --help lists no options"
    exit 1
}

# The manual page writes an option as mdoc does: ".Fl \-idle\-timeout" for --idle-timeout.
manual_text=$(sed 's/\\-/-/g' "$manual")
missing=0
for option in $options; do
    name=${option#--}
    # Whole options only: --port is not told of by --portable.
    pattern="--$name([^a-z0-9-]|\$)"
    grep -qE -- "$pattern" "$guide" || {
        echo "FAIL: $option is not in the guide ($guide)"
        missing=1
    }
    grep -qE -- "Fl -$name([^a-z0-9-]|\$)" <<<"$manual_text" || {
        echo "FAIL: $option is not in the manual page ($manual)"
        missing=1
    }
    grep -qE -- "$pattern" "$readme" || {
        echo "FAIL: $option is not in README.md"
        missing=1
    }
done
[ "$missing" -eq 0 ] || exit 1
echo "ok: the guide, the manual page and README.md tell of every option:" $options
