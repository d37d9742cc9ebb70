#!/usr/bin/env bash
# A display that cannot be opened (a DISPLAY left from an ssh or su session, a compositor
# that is gone) ends the program with one line of its own on standard error, naming the
# display and the ways to serve without a window, and status 2: not the toolkit's abort
# (status 134) and its lines. Nothing is served or logged. An X display of a number no server
# has, a Wayland display that is not there, and a DISPLAY with control bytes in it (escaped
# in the line).
#
# Usage: unreachable-display.sh BINARY
set -uo pipefail
bin=$(realpath "$1")
work=$(mktemp -d /tmp/tolva-display-XXXXXX)
trap 'rm -rf "$work"' EXIT
unset QT_QPA_PLATFORM # the suite's offscreen platform would need no display
failures=0

# A display number no X server has here: no socket of its name, in the file system or the
# abstract namespace.
number=
for n in $(seq 64000 64100); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && ! grep -q "/tmp/.X11-unix/X$n\$" /proc/net/unix; then
        number=$n
        break
    fi
done
[ -n "$number" ] || {
    echo "FAIL: every display number from 64000 to 64100 has a server"
    exit 1
}
hint="to serve without a window, start tolva --headless, or tolvad"

check() {  # what, want (the line), then env's arguments
    local what=$1 want=$2 status=0
    shift 2
    mkdir -p "$work/$what"
    (cd "$work/$what" && env "$@" "$bin" --port 7979 >out.txt 2>err.txt) || status=$?
    local err
    err=$(cat "$work/$what/err.txt")
    if [ "$status" -eq 2 ] && [ "$err" = "$want" ] && [ ! -s "$work/$what/out.txt" ] &&
        [ ! -e "$work/$what/Tolva.log" ]; then
        echo "ok: $what: status 2, one line: $err"
    else
        echo "FAIL: $what: status $status (not 2), standard error:"
        sed 's/^/  | /' "$work/$what/err.txt"
        [ ! -s "$work/$what/out.txt" ] || echo "  standard output: $(head -c 300 "$work/$what/out.txt")"
        [ ! -e "$work/$what/Tolva.log" ] || echo "  it wrote Tolva.log"
        failures=$((failures + 1))
    fi
}

check x11 "tolva: cannot open the display (DISPLAY=:$number): $hint" \
    -u WAYLAND_DISPLAY DISPLAY=":$number"
check wayland "tolva: cannot open the display (WAYLAND_DISPLAY=tolva-nowhere): $hint" \
    -u DISPLAY WAYLAND_DISPLAY=tolva-nowhere XDG_RUNTIME_DIR="$work"
check control-bytes "tolva: cannot open the display (DISPLAY=:$number\\x1B[31m): $hint" \
    -u WAYLAND_DISPLAY DISPLAY=":$number"$'\e[31m'

[ "$failures" -eq 0 ] || exit 1
echo "all unreachable display checks passed"
