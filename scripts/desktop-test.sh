#!/usr/bin/env bash
# The program's window on a real X server (Xvfb, under the openbox window manager), driven
# with real key presses: Alt+T opens the Tolva menu, Beeper, DNS Lookup and Flash open their
# dialogs and Esc closes them, F1 shows the help message box, Alt+X ends the program. Queries
# are served while the window is idle and while a modal dialog or box is open. The main
# window with its first served session is saved as a PNG (title bar and frame included). A
# second run has pop-up notices on: a query's lookup opens one, Return closes it, SIGTERM
# ends the run.
#
# Usage: desktop-test.sh BINARY SCREENSHOT.png [PORT]
# Without PORT it picks a free one. docs/screenshots/main-window.png is made on port 79 in a
# network namespace of its own:
#   unshare -rn sh -c 'ip link set lo up && exec bash scripts/desktop-test.sh \
#       build/release/tolva docs/screenshots/main-window.png 79'
# Exits with 77 (skipped) when a tool it needs is missing.
set -euo pipefail

if [ $# -lt 2 ]; then
    echo "usage: desktop-test.sh BINARY SCREENSHOT.png [PORT]" >&2
    exit 2
fi

if [ "${TOLVA_DESKTOP_TEST_IN_X:-}" != 1 ]; then
    for tool in xvfb-run Xvfb openbox xdotool xprop xwininfo nc timeout; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "skip: $tool is not installed (scripts/install-deps.sh installs it)"
            exit 77
        fi
    done
    # ImageMagick's own tools: another convert may come earlier on PATH.
    for tool in /usr/bin/import /usr/bin/convert; do
        if [ ! -x "$tool" ]; then
            echo "skip: $tool is not installed (imagemagick)"
            exit 77
        fi
    done
    # A test runner may have chosen the offscreen platform for everything; this needs X.
    unset QT_QPA_PLATFORM
    TOLVA_DESKTOP_TEST_IN_X=1 exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" \
        bash "$0" "$@"
fi

bin=$(realpath "$1")
shot=$(realpath -m "$2")
port=${3:-}
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/tolva-desktop-XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

die() {
    echo "FAIL: $*"
    echo "--- program's stdout"
    cat "$work/stdout.txt" 2>/dev/null || true
    echo "--- program's stderr"
    cat "$work/stderr.txt" 2>/dev/null || true
    exit 1
}

# Runs the command until it succeeds; fails after about 20 s (a deadline, not a measurement).
wait_for() {
    local what=$1
    shift
    for _ in $(seq 200); do
        if "$@" >/dev/null 2>&1; then
            return 0
        fi
        sleep 0.1
    done
    die "timed out waiting for $what"
}

window_shown() {
    xdotool search --onlyvisible --name "^$1\$"
}
window_gone() {
    ! xdotool search --onlyvisible --name "^$1\$"
}
# A popup menu is the program's one override-redirect window (the window manager leaves it be).
menu_shown() {
    local id
    for id in $(xdotool search --onlyvisible --class tolva); do
        if xwininfo -id "$id" | grep -q "Override Redirect State: yes"; then
            return 0
        fi
    done
    return 1
}

# Asks for joe and compares the reply bytes with the sample's text.
expect_joe() {
    local when=$1
    exec 3<>"/dev/tcp/127.0.0.1/$port" || die "cannot connect to port $port ($when)"
    printf 'joe\r\n' >&3
    timeout 20 cat <&3 >"$work/reply" || true
    exec 3<&-
    cmp -s "$work/reply" "$work/expected" ||
        die "reply to joe ($when): $(od -c "$work/reply" | head -5)"
    echo "ok: served joe ($when)"
}

main_title="Tolva - Finger Server"
activate_main() {
    local id
    id=$(window_shown "$main_title" | head -1)
    xdotool windowactivate --sync "$id"
}

# Alt+T, then Down n times from the first entry, then Return; waits for the dialog.
choose_tolva_item() {
    local downs=$1 title=$2
    activate_main
    xdotool key --clearmodifiers alt+t
    wait_for "the Tolva menu" menu_shown
    for _ in $(seq "$downs"); do
        xdotool key Down
    done
    xdotool key Return
    wait_for "the $title dialog" window_shown "$title"
    echo "ok: Tolva menu opened $title"
}

close_with_escape() {
    local title=$1
    xdotool key Escape
    wait_for "$title to close" window_gone "$title"
    echo "ok: Esc closed $title"
}

# Crops the root window's picture to the main window's frame.
save_main_window() {
    local id x y w h extents left right top bottom
    activate_main # drawn with the title bar of the active window
    id=$(window_shown "$main_title" | head -1)
    eval "$(xwininfo -id "$id" | awk '/Absolute upper-left X/ {print "x=" $4}
        /Absolute upper-left Y/ {print "y=" $4} /Width:/ {print "w=" $2}
        /Height:/ {print "h=" $2}')"
    extents=$(xprop -id "$id" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
    read -r left right top bottom <<<"$extents"
    sleep 0.5 # the list paints its new lines on the next pass of the event loop
    /usr/bin/import -window root "$work/root.png"
    mkdir -p "$(dirname "$shot")"
    /usr/bin/convert "$work/root.png" \
        -crop "$((w + left + right))x$((h + top + bottom))+$((x - left))+$((y - top))" +repage \
        -strip "PNG8:$shot"
    echo "ok: saved $shot"
}

cp "$root/samples/Finger.dat" "$work/"
printf '\r\nJoe Bloggs - out today, back on Monday.\r\n\r\n\022\000' >"$work/expected"
if [ -z "$port" ]; then
    for _ in $(seq 50); do
        port=$((20000 + RANDOM % 30000))
        nc -z 127.0.0.1 "$port" 2>/dev/null || break
    done
fi

openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
wait_for "openbox" sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'

cd "$work"
"$bin" --port "$port" >stdout.txt 2>stderr.txt &
tolva=$!
pids+=("$tolva")
wait_for "the main window" window_shown "$main_title"
wait_for "the listening line" grep -q "Finger Server Started on port #$port" Tolva.log
echo "ok: main window shown, listening on port $port"

expect_joe "window idle"
wait_for "the session in the list" grep -q "Tolva closed connection" Tolva.log
save_main_window

choose_tolva_item 1 "Beep on Connect"
expect_joe "Beep on Connect open"
close_with_escape "Beep on Connect"
choose_tolva_item 2 "LOOKUP - Finger client Host information"
close_with_escape "LOOKUP - Finger client Host information"
choose_tolva_item 3 "FLASH"
expect_joe "FLASH open"
close_with_escape "FLASH"

# F1 is the help contents; with no help file the program says so in a box titled Tolva.
activate_main
xdotool key F1
wait_for "the help message box" window_shown "Tolva"
echo "ok: F1 showed the help message box"
expect_joe "message box open"
close_with_escape "Tolva"

activate_main
xdotool key --clearmodifiers alt+x
exited() {
    ! ps -o stat= -p "$tolva" | grep -qv '^Z'
}
wait_for "the program to exit" exited
status=0
wait "$tolva" || status=$?
pids=("${pids[@]/$tolva/}")
[ "$status" -eq 0 ] || die "Alt+X: exit status $status"
grep -q "Total connections=4" Tolva.log || die "Tolva.log lacks the total of 4 connections"
grep -q "END Session" Tolva.log || die "Tolva.log lacks the end record"
echo "ok: Alt+X ended the program (status 0, end records written)"

# Pop-up notices: a second run looks every client up and shows the result in a box of its
# own; the box is closed with Return, and SIGTERM ends the run.
notice_shown() {
    xdotool search --onlyvisible --name '^Tolva Msg#1: '
}
"$bin" --port "$port" --lookup 2 >stdout.txt 2>stderr.txt &
tolva=$!
pids+=("$tolva")
wait_for "the main window (notices)" window_shown "$main_title"
wait_for "the second listening line" sh -c \
    "[ \$(grep -c 'Finger Server Started on port #$port' Tolva.log) -eq 2 ]"
expect_joe "pop-up notices on"
wait_for "the lookup notice" notice_shown
xdotool windowactivate --sync "$(notice_shown | head -1)" key Return
wait_for "the notice to close" sh -c "! xdotool search --onlyvisible --name '^Tolva Msg#1: '"
echo "ok: the lookup notice opened and Return closed it"
kill -TERM "$tolva"
wait_for "the program to exit (notices)" exited
status=0
wait "$tolva" || status=$?
pids=("${pids[@]/$tolva/}")
[ "$status" -eq 0 ] || die "SIGTERM after a notice: exit status $status"
grep -q "Total connections=1" Tolva.log || die "Tolva.log lacks the total of 1 connection"
echo "ok: SIGTERM ended the run with notices (status 0)"
echo "all desktop checks passed"
