#!/usr/bin/env bash
# The program's window on a real X server (Xvfb, under the openbox window manager), driven
# with real key presses: Alt+T opens the Tolva menu, Beeper, DNS Lookup and Flash open their
# dialogs and Esc closes them; in Beep on Connect Tab, the arrow keys and Enter work as in the
# dialogs it is modelled on (beeps are heard as the display's bell, tests/desktop/bellwatch);
# the About box is centred on the screen wherever the main window is; F1 and Help > Contents
# show the guide in the help window; the enlarged window's list grows, and a 200-character
# query gives it a horizontal scroll bar; every window carries the program icon; Alt+X ends
# the program; nothing of ALSA reaches standard error. A second run without Finger.dat and
# with pop-up notices checks the start-up boxes and that seven notices cascade. Queries are
# served while the window is idle and while a modal dialog or another window is open. The
# main window with its first served session is saved as a PNG (title bar and frame
# included), the help window as help-window.png beside it. FLASH's chosen radio button is
# plain and its caption whole (a close button only) under the light theme and GTK's dark one;
# the three option dialogs under the dark theme are saved as *-dark.png beside the rest.
#
# It runs on an X server of its own (Xvfb with -displayfd, so parallel runs never share a
# display) with a home directory of its own under /tmp, removed at the end with everything in
# it: nothing is left in the user's home (openbox keeps a log there).
#
# The main window with minimized and hidden-in-the-tray starts (--minimized), a UTF-8 query
# shown and copied (Ctrl+C, Copy All), the keys on the list from the start, F1 in the
# start-up box that asks for it (the help window inside the screen), a reply that flashes the
# active window's menu bar and leaves its title alone, and no toolkit word on standard error
# and no runtime directory left from a window and a headless start without XDG_RUNTIME_DIR
# are checked too. TOLVA_KEEP=1 keeps the work
# directory (its logs and pictures) for a look after a failure.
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

for tool in Xvfb xauth mcookie openbox xdotool xprop xwininfo xclip ss timeout; do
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
# The tools whose output is read here speak UTF-8 whatever the caller's locale (in the POSIX
# locale xprop shows a title's non-ASCII bytes as octal escapes); the program under test keeps
# the caller's.
xprop() { LC_ALL=C.UTF-8 command xprop "$@"; }
xwininfo() { LC_ALL=C.UTF-8 command xwininfo "$@"; }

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
    [ -n "${TOLVA_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

# A home of its own: what openbox, the toolkit and the tools keep (openbox's log, its session
# files, the runtime directory) stays in the work directory and goes with it.
export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
export XDG_DATA_HOME="$HOME/.local/share" XDG_STATE_HOME="$HOME/.local/state"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"

# die MESSAGE [WORD...]: the words that name files (a check's command) have those files shown.
die() {
    echo "FAIL: $1"
    shift
    local file
    for file in "$@"; do
        if [ -f "$file" ]; then
            echo "--- $file (what the check read; its last 60 lines)"
            tail -n 60 "$file"
        fi
    done
    echo "--- the program's windows"
    xwininfo -root -tree 2>/dev/null | grep -iE '"(tolva|beep|lookup|flash|about|general)' || true
    echo "--- program's stdout"
    cat "$work/stdout.txt" 2>/dev/null || true
    echo "--- program's stderr"
    cat "$work/stderr.txt" 2>/dev/null || true
    exit 1
}

# Runs the command until it succeeds; fails after about 60 s (a deadline for a machine under
# load, not a measurement: every wait ends as soon as what it waits for is there).
wait_for() {
    local what=$1
    shift
    for _ in $(seq 600); do
        if "$@" >/dev/null 2>&1; then
            return 0
        fi
        sleep 0.1
    done
    die "timed out waiting for $what" "$@"
}

# The X server of its own: Xvfb picks a display number no other server holds and writes it
# once it takes connections (-displayfd), so two tests started at once never meet on one
# display, and nothing waits for a guessed time. The cookie is the server's before it
# starts; the client's entry names the display once it is known.
cookie=$(mcookie)
export XAUTHORITY="$work/Xauthority"
touch "$XAUTHORITY"
xauth -q -f "$XAUTHORITY" add :0 . "$cookie"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -auth "$XAUTHORITY" \
    3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
xvfb=$!
display_known() { [ -s "$work/display" ] || ! kill -0 "$xvfb"; }
wait_for "the X server" display_known
[ -s "$work/display" ] || die "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -1 "$work/display")"
xauth -q -f "$XAUTHORITY" add "$DISPLAY" . "$cookie"

window_shown() {
    xdotool search --onlyvisible --name "^$1\$"
}
window_gone() {
    ! xdotool search --onlyvisible --name "^$1\$"
}
# A popup menu is the program's one override-redirect window (the window manager leaves it be).
# (The tray icon's own window, embedded in the tray, does not count.)
tray_icon_id=""
menu_shown() {
    local id
    for id in $(xdotool search --onlyvisible --class tolva); do
        [ "$id" != "$tray_icon_id" ] || continue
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

# Waits for a window of the program with this pid; a program that ends first fails at once.
wait_for_window() {
    local title=$1 pid=$2
    shown_or_ended() { window_shown "$title" || ! kill -0 "$pid"; }
    wait_for "the window $title" shown_or_ended
    window_shown "$title" >/dev/null || die "the program ended before it showed $title"
}

close_with_escape() {
    local title=$1
    xdotool key Escape
    wait_for "$title to close" window_gone "$title"
    echo "ok: Esc closed $title"
}

# Crops the root window's picture to a window's frame: save_window TITLE FILE.
save_window() {
    local title=$1 file=$2 id x y w h extents left right top bottom
    id=$(window_shown "$title" | head -1)
    xdotool windowactivate --sync "$id" # drawn with the title bar of the active window
    eval "$(xwininfo -id "$id" | awk '/Absolute upper-left X/ {print "x=" $4}
        /Absolute upper-left Y/ {print "y=" $4} /Width:/ {print "w=" $2}
        /Height:/ {print "h=" $2}')"
    extents=$(xprop -id "$id" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
    read -r left right top bottom <<<"$extents"
    sleep 0.5 # the list paints its new lines on the next pass of the event loop
    /usr/bin/import -silent -window root "$work/root.png"
    mkdir -p "$(dirname "$file")"
    /usr/bin/convert "$work/root.png" \
        -crop "$((w + left + right))x$((h + top + bottom))+$((x - left))+$((y - top))" +repage \
        -strip "PNG8:$file"
    echo "ok: saved $file"
}
save_main_window() {
    save_window "$main_title" "$shot"
}

# Sets gx gy gw gh (the client area on the screen) and fl fr ft fb (the frame's extents).
geometry_of() {
    eval "$(xwininfo -id "$1" | awk '/Absolute upper-left X/ {print "gx=" $4}
        /Absolute upper-left Y/ {print "gy=" $4} /Width:/ {print "gw=" $2}
        /Height:/ {print "gh=" $2}')"
    read -r fl fr ft fb <<<"$(xprop -id "$1" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')"
}

# The share of pure white pixels in a part of the screen: X Y W H.
white_fraction() {
    /usr/bin/import -silent -window root "$work/root.png"
    /usr/bin/convert "$work/root.png" -crop "${3}x${4}+${1}+${2}" +repage \
        -fill black +opaque white -format '%[fx:mean]' info:
}
# A strip across the bottom of the main window's client area, left of a vertical scroll bar:
# white where list rows are, grey where a horizontal scroll bar or the bare form is.
list_bottom_white() {
    local id
    id=$(window_shown "$main_title" | head -1)
    geometry_of "$id"
    white_fraction $((gx + 8)) $((gy + gh - 14)) $((gw * 6 / 10)) 8
}
above() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }

# The grey level (0 black, 1 white) of a 3 x 3 patch of the screen centred at X Y.
grey_at() {
    /usr/bin/import -silent -window root "$work/root.png"
    /usr/bin/convert "$work/root.png" -crop "3x3+$(($1 - 1))+$(($2 - 1))" +repage \
        -colorspace gray -format '%[fx:mean]' info:
}
# FLASH's two radio buttons, On above Off (template 130: at 16,11 and 16,23 in a dialog of
# 76 x 60 units, 10 units high), with Off chosen: the chosen one's indicator has its dot, the
# other is empty, and the two differ clearly at their centres, whatever the desktop's theme.
check_flash_radios() {
    local theme=$1 id on off
    id=$(window_shown "FLASH" | head -1)
    xdotool windowactivate --sync "$id"
    geometry_of "$id"
    sleep 0.3 # the dialog's first picture
    # The indicator is the button's left end: its centre 7 pixels in, half the row down.
    on=$(grey_at $((gx + 16 * gw / 76 + 7)) $((gy + (11 * 2 + 10) * gh / 120)))
    off=$(grey_at $((gx + 16 * gw / 76 + 7)) $((gy + (23 * 2 + 10) * gh / 120)))
    above "$on" "$(awk -v o="$off" 'BEGIN { print o + 0.4 }')" ||
        die "$theme: FLASH's chosen radio (Off, $off) and unchosen (On, $on) look alike"
    echo "ok: $theme: FLASH's chosen radio is plain (centre $off, the unchosen $on)"
}
# The caption the window manager shows, and its title bar's buttons: close, never minimize or
# maximize, which would squeeze a small dialog's caption.
check_close_only() {
    local title=$1 id actions
    id=$(window_shown "$title" | head -1)
    [ "$(xprop -id "$id" _NET_WM_VISIBLE_NAME | sed 's/^[^=]*= //')" = "\"$title\"" ] ||
        die "$title: the window manager shows $(xprop -id "$id" _NET_WM_VISIBLE_NAME)"
    actions=$(xprop -id "$id" _NET_WM_ALLOWED_ACTIONS)
    case $actions in
        *_NET_WM_ACTION_CLOSE*) ;;
        *) die "$title has no close button: $actions" ;;
    esac
    case $actions in
        *MINIMIZE* | *MAXIMIZE*) die "$title can be minimized or maximized: $actions" ;;
    esac
    echo "ok: the window manager shows \"$title\" whole, with a close button only"
}

has_icon() {
    xprop -id "$1" _NET_WM_ICON 2>/dev/null | head -c 100 | grep -q '_NET_WM_ICON(CARDINAL) ='
}
check_icon() {
    local title=$1 id
    id=$(window_shown "$title" | head -1)
    has_icon "$id" || die "$title has no icon"
    echo "ok: $title carries the program icon"
}

# The program's beeps: without a sound card they ring the display's bell, which bellwatch
# hears. Without it the checks that count beeps are skipped.
bells() { grep -c '^bell' "$work/bells.txt" 2>/dev/null || true; }
expect_beep() {
    local want=$1 what=$2
    [ -n "$bellwatch" ] || return 0
    wait_for "$what" sh -c "[ \"\$(grep -c '^bell' '$work/bells.txt')\" -ge $want ]"
    echo "ok: $what"
}
expect_no_beep() {
    local have=$1 what=$2
    [ -n "$bellwatch" ] || return 0
    sleep 1.5 # nothing may come meanwhile
    [ "$(bells)" -eq "$have" ] || die "$what: a beep was heard"
    echo "ok: $what"
}

cp "$root/samples/Finger.dat" "$work/"
printf '\r\nJoe Bloggs - out today, back on Monday.\r\n\r\n\022\000' >"$work/expected"
# A port no socket uses in any state: one still in TIME_WAIT from another program's test
# cannot be bound either, and the program would start with its "in use?" box.
free_port() {
    local p
    for _ in $(seq 100); do
        p=$((20000 + RANDOM % 30000))
        if ! ss -Htan "( sport = :$p or dport = :$p )" 2>/dev/null | grep -q .; then
            echo "$p"
            return 0
        fi
    done
    die "no free port found"
}
if [ -z "$port" ]; then
    port=$(free_port)
fi

openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
wait_for "openbox" sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'

bellwatch=${TOLVA_BELLWATCH:-}
if [ -z "$bellwatch" ] && command -v c++ >/dev/null 2>&1 &&
    c++ -o "$work/bellwatch" "$root/tests/desktop/bellwatch.cpp" -lX11 2>/dev/null; then
    bellwatch=$work/bellwatch
fi
# Beeps ring the bell only where nothing can play them: no sound card, and (for the program
# under test) no sound server to reach.
export PULSE_SERVER="unix:$work/no-sound-server"
if [ -n "$bellwatch" ] && grep -qE '^ *[0-9]' /proc/asound/cards 2>/dev/null; then
    echo "skip: beeps are not counted (this machine has a sound card to play them)"
    bellwatch=""
fi
if [ -n "$bellwatch" ]; then
    "$bellwatch" >"$work/bells.txt" &
    pids+=($!)
    wait_for "the bell watcher" grep -q ready "$work/bells.txt"
else
    echo "skip: beeps are not counted (no bellwatch)"
fi

cd "$work"
# Without a runtime directory, as a service or a cron job starts it: the toolkit says nothing
# of it (its own directory then goes under TMPDIR, here the work directory).
mkdir "$work/tmp"
env -u XDG_RUNTIME_DIR TMPDIR="$work/tmp" "$bin" --port "$port" >stdout.txt 2>stderr.txt &
tolva=$!
pids+=("$tolva")
wait_for_window "$main_title" "$tolva"
wait_for "the listening line" grep -q "Finger Server Started on port #$port" Tolva.log
echo "ok: main window shown, listening on port $port"
check_icon "$main_title"

expect_joe "window idle"
wait_for "the session in the list" grep -q "Tolva closed connection" Tolva.log
save_main_window
# The keyboard starts on the list: Home and Ctrl+C copy its top line, no click or Tab first.
activate_main
xdotool key Home ctrl+c
top_copied() { [ "$(xclip -o -selection clipboard 2>/dev/null)" = "Tolva closed connection." ]; }
wait_for "Home and Ctrl+C at start to copy the list's top line" top_copied
echo "ok: at start the keys go to the list (Home, Ctrl+C copied its top line)"


# Beep on Connect by keyboard. It opens with Off chosen and focused; Tab goes to Test, where
# Enter plays the chosen sound and leaves the dialog open; the arrow keys choose among the
# sounds, which takes effect at once, and Esc closes without keeping the choice for next time.
choose_tolva_item 1 "Beep on Connect"
check_icon "Beep on Connect"
beeps=$(bells)
xdotool key Tab Return
expect_no_beep "$beeps" "Enter on Test with the sound Off plays nothing"
window_shown "Beep on Connect" >/dev/null || die "Enter on Test closed the dialog"
xdotool key shift+Tab Down Tab Return
expect_beep $((beeps + 1)) "Down chose Lo; Enter on Test played it"
sleep 0.5
window_shown "Beep on Connect" >/dev/null || die "Enter on Test closed the dialog"
echo "ok: Enter on the focused Test button left the dialog open"
expect_joe "Beep on Connect open"
expect_beep $((beeps + 2)) "the reply beeped with Lo chosen"
xdotool key shift+Tab Up
beeps=$(bells)
expect_joe "Beep on Connect open, Off chosen again"
expect_no_beep "$beeps" "Up chose Off again: the reply did not beep"
xdotool key Down
close_with_escape "Beep on Connect"

choose_tolva_item 2 "LOOKUP - Finger client Host information"
check_icon "LOOKUP - Finger client Host information"
close_with_escape "LOOKUP - Finger client Host information"
choose_tolva_item 3 "FLASH"
check_icon "FLASH"
check_close_only "FLASH"
check_flash_radios "light theme"
beeps=$(bells)
expect_joe "FLASH open"
expect_beep $((beeps + 1)) "Lo, chosen before Esc, still beeps"
close_with_escape "FLASH"

main_id=$(window_shown "$main_title" | head -1)
# Flash On, and a reply while the main window is active (the window manager's attention hint
# means nothing for the active window): the menu bar under the title shows inverted, on and
# off, then as before; the title never changes (scripts find the window by it). The bar's
# empty right end is watched in pictures of the screen taken one after the other.
choose_tolva_item 3 "FLASH"
xdotool key Tab Up Return # from OK to the choice, On, and OK
wait_for "FLASH to close with OK" window_gone "FLASH"
activate_main
geometry_of "$main_id"
bar_x=$((gx + gw - 12))
bar_y=$((gy + 8))
bar_grey() {
    /usr/bin/import -silent -window root -crop "3x3+$((bar_x - 1))+$((bar_y - 1))" +repage \
        -colorspace gray -format '%[fx:mean]\n' info: 2>/dev/null
}
light_bar=$(bar_grey)
above "$light_bar" 0.6 || die "the menu bar is not light before the flash ($light_bar)"
env LC_ALL=C.UTF-8 xprop -spy -id "$main_id" _NET_WM_NAME >"$work/titles.txt" 2>/dev/null &
spy=$!
pids+=("$spy")
(while :; do bar_grey; done) >"$work/bar-greys.txt" &
watcher=$!
pids+=("$watcher")
expect_joe "Flash On, window active"
bar_was_dark() { awk '$1 < 0.4 { found = 1 } END { exit !found }' "$work/bar-greys.txt"; }
wait_for "the menu bar to flash" bar_was_dark
bar_light_again() { above "$(bar_grey)" 0.6; }
wait_for "the menu bar to look as before" bar_light_again
sleep 2 # the flash's whole length: the title must not change meanwhile either
kill "$watcher" "$spy" 2>/dev/null || true
pids=("${pids[@]/$watcher/}")
pids=("${pids[@]/$spy/}")
# One line: the title as it was when the spy began, and no change after it.
[ "$(grep -c . "$work/titles.txt")" -eq 1 ] ||
    die "the title changed while the window flashed" "$work/titles.txt"
window_shown "$main_title" >/dev/null || die "no window titled $main_title after the flash"
echo "ok: a reply flashed the active window's menu bar ($(awk '$1 < 0.4' "$work/bar-greys.txt" | wc -l) dark of $(wc -l <"$work/bar-greys.txt") pictures), its title unchanged"
choose_tolva_item 3 "FLASH"
xdotool key Tab Down Return # Off again, and OK
wait_for "FLASH to close with OK" window_gone "FLASH"

# The About box is centred on the screen, wherever the main window is.
main_id=$(window_shown "$main_title" | head -1)
xdotool windowmove --sync "$main_id" 30 40
activate_main
xdotool key --clearmodifiers alt+h
wait_for "the Help menu" menu_shown
xdotool key Down Down Return
wait_for "the About box" window_shown "About Tolva"
check_icon "About Tolva"
geometry_of "$(window_shown "About Tolva" | head -1)"
eval "$(xwininfo -root | awk '/Width:/ {print "sw=" $2} /Height:/ {print "sh=" $2}')"
cx=$((gx - fl + (gw + fl + fr) / 2))
cy=$((gy - ft + (gh + ft + fb) / 2))
if [ $((cx - sw / 2)) -gt 12 ] || [ $((sw / 2 - cx)) -gt 12 ] || [ $((cy - sh / 2)) -gt 12 ] ||
    [ $((sh / 2 - cy)) -gt 12 ]; then
    die "About box centred at $cx,$cy, not at the screen's centre $((sw / 2)),$((sh / 2))"
fi
echo "ok: the About box is centred on the screen ($cx,$cy) with the main window at 30,40"
close_with_escape "About Tolva"

# F1 and Help > Contents open the program's guide in its help window; Esc closes it.
activate_main
xdotool key F1
wait_for "the help window" window_shown "Tolva Help"
echo "ok: F1 opened the help window"
check_icon "Tolva Help"
save_window "Tolva Help" "$(dirname "$shot")/help-window.png"
expect_joe "help window open"
close_with_escape "Tolva Help"
activate_main
xdotool key --clearmodifiers alt+h
wait_for "the Help menu" menu_shown
xdotool key Return
wait_for "the help window" window_shown "Tolva Help"
echo "ok: Help > Contents opened the help window"
close_with_escape "Tolva Help"

# Enlarged, the window gives its list the room; a line wider than the list gives the list
# its horizontal scroll bar.
xdotool windowsize --sync "$main_id" 700 520
sleep 0.5
white=$(list_bottom_white)
above "$white" 0.6 || die "the enlarged window's bottom shows no list rows (white $white)"
echo "ok: the list grew with the window (white $white at its foot)"
exec 3<>"/dev/tcp/127.0.0.1/$port" || die "cannot connect to port $port (wide query)"
printf '%s\r\n' "$(printf 'w%.0s' $(seq 200))" >&3
timeout 20 cat <&3 >/dev/null || true
exec 3<&-
wait_for "the wide query in the log" grep -q "Msg Received: (wwwwwwwwww" Tolva.log
sleep 0.5
white=$(list_bottom_white)
above 0.2 "$white" || die "a 200-character line gave the list no horizontal scroll bar (white $white)"
echo "ok: a 200-character query gave the list its horizontal scroll bar (white $white)"

# (Last: the row it chooses stays chosen.) A UTF-8 query shows as its characters, and copying gives the list's text: Ctrl+C the current
# row, the context menu's Copy All every row (the reply's 0x12 as its symbol).
exec 3<>"/dev/tcp/127.0.0.1/$port" || die "cannot connect to port $port (UTF-8 query)"
printf 'j\303\251\r\n' >&3
timeout 20 cat <&3 >/dev/null || true
exec 3<&-
wait_for "the UTF-8 query's session" sh -c '[ "$(grep -c "Tolva closed connection" Tolva.log)" -ge 2 ]'
activate_main
geometry_of "$(window_shown "$main_title" | head -1)"
xdotool mousemove $((gx + gw / 2)) $((gy + gh / 2)) click 1
xdotool key Home Down Down ctrl+c
copied_is() { [ "$(xclip -o -selection clipboard 2>/dev/null)" = "$1" ]; }
received=$(printf 'Msg Received: (j\303\251\342\206\220\342\206\265)')
wait_for "Ctrl+C to copy the UTF-8 query's line" copied_is "$received"
echo "ok: the UTF-8 query shows and copies as $received"
xdotool mousemove $((gx + gw / 2)) $((gy + gh / 2)) click 3
wait_for "the list's context menu" menu_shown
xdotool key Down Down Return # Copy All
copied_all() {
    xclip -o -selection clipboard 2>/dev/null >"$work/copied.txt"
    grep -qF "$received" "$work/copied.txt" &&
        grep -qF "$(printf 'back on Monday.\342\206\220\342\206\265\342\206\220\342\206\265\342\220\222)')" \
            "$work/copied.txt" && grep -qF "Tolva closed connection." "$work/copied.txt"
}
wait_for "Copy All to copy every line" copied_all
echo "ok: Copy All copied every line ($(wc -l <"$work/copied.txt") line breaks), 0x12 as its symbol"

activate_main
t0=$(date +%s%N)
xdotool key --clearmodifiers alt+x
exited() {
    ! ps -o stat= -p "$tolva" | grep -qv '^Z'
}
wait_for "the program to exit" exited
t1=$(date +%s%N)
status=0
wait "$tolva" || status=$?
pids=("${pids[@]/$tolva/}")
[ "$status" -eq 0 ] || die "Alt+X: exit status $status"
grep -q "Total connections=8" Tolva.log || die "Tolva.log lacks the total of 8 connections" Tolva.log
grep -q "END Session" Tolva.log || die "Tolva.log lacks the end record" Tolva.log
echo "ok: Alt+X ended the program (status 0, end records written) in $(((t1 - t0) / 1000000)) ms"
if grep -q "ALSA lib" stderr.txt; then
    die "ALSA wrote to standard error: $(grep -c 'ALSA lib' stderr.txt) lines"
fi
echo "ok: no ALSA lines on standard error"
# (A sanitizer build's own summary may stand there; the toolkit's remark may not.)
toolkit_noise() { grep -E "QStandardPaths|XDG_RUNTIME_DIR" "$1"; }
if toolkit_noise stderr.txt; then
    die "a window start without XDG_RUNTIME_DIR: the toolkit wrote to standard error"
fi
echo "ok: a window start without XDG_RUNTIME_DIR: no word of the toolkit on standard error"
runtime_left() { find "$work/tmp" -mindepth 1 -maxdepth 1 -name 'runtime-*' | grep -q .; }
if runtime_left; then
    die "a window start without XDG_RUNTIME_DIR left $(ls "$work/tmp") in its TMPDIR"
fi
echo "ok: and left no runtime directory in its TMPDIR"
mkdir "$work/headless"
(
    cd "$work/headless"
    cp "$root/samples/Finger.dat" .
    env -u XDG_RUNTIME_DIR TMPDIR="$work/tmp" "$bin" --headless --port "$(free_port)" \
        >stdout.txt 2>stderr.txt &
    headless=$!
    wait_for "the headless start" grep -q "Finger Server Started on port" Tolva.log
    kill -TERM "$headless"
    wait "$headless" || die "the headless program's exit status is not 0"
    if toolkit_noise stderr.txt; then
        die "a headless start without XDG_RUNTIME_DIR: the toolkit wrote to standard error"
    fi
    if runtime_left; then
        die "a headless start without XDG_RUNTIME_DIR left $(ls "$work/tmp") in its TMPDIR"
    fi
)
echo "ok: a headless start without XDG_RUNTIME_DIR: no word of the toolkit, no runtime directory left"

# Without Finger.dat and with pop-up notices: the start-up boxes carry the program icon, and
# seven notices open at once cascade so that each shows.
mkdir "$work/bare"
cd "$work/bare"
port=$(free_port) # the first program's connections may keep its port a while
"$bin" --port "$port" --lookup 2 >stdout.txt 2>stderr.txt &
tolva=$!
pids+=("$tolva")
wait_for "the first start-up box" window_shown "Tolva"
check_icon "Tolva"
check_close_only "Tolva"
# F1 in "Error: Can not read Finger.dat file. (F1 for help)" opens the guide (at its part on
# Finger.dat) in front of the box, which stays; Esc closes the guide, Return then the box.
xdotool windowactivate --sync "$(window_shown "Tolva" | head -1)"
xdotool key F1
wait_for "the help window from the box" window_shown "Tolva Help"
window_shown "Tolva" >/dev/null || die "F1 closed the box"
echo "ok: F1 in the box opened the help window and the box stayed"
# Before the main window shows, the help window too opens inside the screen, title bar and all.
geometry_of "$(window_shown "Tolva Help" | head -1)"
eval "$(xwininfo -root | awk '/Width:/ {print "sw=" $2} /Height:/ {print "sh=" $2}')"
if [ $((gx - fl)) -lt 0 ] || [ $((gy - ft)) -lt 0 ] || [ $((gx + gw + fr)) -gt "$sw" ] ||
    [ $((gy + gh + fb)) -gt "$sh" ]; then
    die "the help window's frame at $((gx - fl)),$((gy - ft)) $((gw + fl + fr))x$((gh + ft + fb)) leaves the ${sw}x$sh screen"
fi
echo "ok: the help window from the box is inside the screen, its title bar included"
xdotool windowactivate --sync "$(window_shown "Tolva Help" | head -1)"
xdotool key Escape
wait_for "the help window to close" window_gone "Tolva Help"
xdotool windowactivate --sync "$(window_shown "Tolva" | head -1)"
xdotool key Return
wait_for "the first box to close and the second to come" sh -c \
    '[ "$(xdotool search --onlyvisible --name "^Tolva\$" | wc -l)" -eq 1 ]'
xdotool key Return
wait_for "the main window" window_shown "$main_title"
wait_for "the listening line" grep -q "Finger Server Started on port #$port" Tolva.log
for n in 1 2 3 4 5 6 7; do
    exec 3<>"/dev/tcp/127.0.0.1/$port" || die "cannot connect to port $port (notice $n)"
    printf 'joe\r\n' >&3
    timeout 20 cat <&3 >/dev/null || true
    exec 3<&-
    wait_for "notice $n" window_shown "Tolva Msg#$n: .*"
done
px=-1
py=-1
for n in 1 2 3 4 5 6 7; do
    id=$(window_shown "Tolva Msg#$n: .*" | head -1)
    has_icon "$id" || die "notice $n has no icon"
    geometry_of "$id"
    [ $((gx - fl)) -gt "$px" ] && [ $((gy - ft)) -gt "$py" ] ||
        die "notice $n at $((gx - fl)),$((gy - ft)) hides the one before at $px,$py"
    px=$((gx - fl))
    py=$((gy - ft))
done
echo "ok: seven notices cascade, each with the program icon"
for n in 7 6 5 4 3 2 1; do
    xdotool windowactivate --sync "$(window_shown "Tolva Msg#$n: .*" | head -1)"
    xdotool key Return
    wait_for "notice $n to close" window_gone "Tolva Msg#$n: .*"
done
activate_main
xdotool key --clearmodifiers alt+x
wait_for "the second program to exit" exited
wait "$tolva" || die "the second program's exit status is not 0"
pids=("${pids[@]/$tolva/}")

# --tray: without a tray host the program says so once and runs on; with one (trayer), the
# icon's click hides and shows the window and its menu's Exit ends the program as Exit does.
cd "$work"
: >stderr.txt
"$bin" --port "$port" --tray >stdout.txt 2>stderr.txt &
tolva=$!
pids+=("$tolva")
wait_for "the main window (--tray, no tray)" window_shown "$main_title"
wait_for "the no-tray line" grep -q "^tolva: --tray: the desktop has no system tray" stderr.txt
[ "$(grep -c -- "--tray" stderr.txt)" -eq 1 ] || die "--tray without a tray: said more than once"
echo "ok: --tray without a tray host says so once: $(grep -- "--tray" stderr.txt)"
activate_main
xdotool key --clearmodifiers alt+x
wait_for "the program to exit (--tray, no tray)" exited
wait "$tolva" || die "--tray without a tray: exit status not 0"
pids=("${pids[@]/$tolva/}")

# --minimized without a tray: the window starts minimized (iconic to the window manager) and
# serves; activated, it comes back whole.
iconic_main() {
    local id
    for id in $(xdotool search --name "^$main_title\$"); do
        if xprop -id "$id" WM_STATE 2>/dev/null | grep -q "window state: Iconic"; then
            echo "$id"
            return 0
        fi
    done
    return 1
}
mkdir -p "$work/minimized" && cp "$root/samples/Finger.dat" "$work/minimized/"
cd "$work/minimized"
port=$(free_port)
"$bin" --port "$port" --minimized >stdout.txt 2>stderr.txt &
tolva=$!
pids+=("$tolva")
wait_for "the main window, minimized (--minimized)" iconic_main
window_shown "$main_title" >/dev/null && die "--minimized: the main window is shown"
wait_for "the listening line (--minimized)" grep -q "Finger Server Started on port #$port" Tolva.log
echo "ok: --minimized started the window minimized"
expect_joe "window minimized"
xdotool windowactivate --sync "$(iconic_main)"
wait_for "the minimized window to come back" window_shown "$main_title"
echo "ok: the minimized window came back when activated"
activate_main
xdotool key --clearmodifiers alt+x
wait_for "the program to exit (--minimized)" exited
wait "$tolva" || die "--minimized: exit status not 0"
pids=("${pids[@]/$tolva/}")
cd "$work"

tray_icon() {
    # Read to the end: an early exit would fail the pipe.
    xwininfo -root -tree |
        awk '/"panel"/ { inpanel = 1; next } inpanel && /"tolva"/ && !id { id = $1 } END { print id }'
}
if ! command -v trayer >/dev/null 2>&1; then
    echo "skip: --tray with a tray host (trayer is not installed)"
else
    trayer --edge top --align right --widthtype request --height 24 >"$work/trayer.log" 2>&1 &
    pids+=($!)
    wait_for "the tray host" sh -c 'xwininfo -root -tree | grep -q "\"panel\""'
    sleep 0.5
    mkdir -p "$work/tray" && cp "$root/samples/Finger.dat" "$work/tray/" && cd "$work/tray"
    "$bin" --port "$port" --tray >stdout.txt 2>stderr.txt &
    tolva=$!
    pids+=("$tolva")
    wait_for "the main window (--tray)" window_shown "$main_title"
    wait_for "the tray icon" sh -c "xwininfo -root -tree | grep -A9 '\"panel\"' | grep -q '\"tolva\"'"
    icon=$(tray_icon)
    tray_icon_id=$((icon))
    if grep -q -e "--tray" stderr.txt; then
        die "--tray with a tray host: $(cat stderr.txt)"
    fi
    echo "ok: --tray put the icon in the tray ($icon)"
    expect_joe "tray icon shown"
    # The tooltip, with the connection count, pictured as tray.png beside the screenshot.
    xdotool mousemove --window "$icon" 8 8
    wait_for "the tray icon's tooltip" menu_shown
    sleep 0.5
    /usr/bin/import -silent -window root "$work/root.png"
    eval "$(xwininfo -root | awk '/Width:/ {print "sw=" $2}')"
    /usr/bin/convert "$work/root.png" -crop "360x80+$((sw - 360))+0" +repage -strip \
        "PNG8:$(dirname "$shot")/tray.png"
    echo "ok: the tray icon's tooltip shown, saved $(dirname "$shot")/tray.png"
    xdotool mousemove 300 500
    sleep 0.3
    xdotool mousemove --window "$icon" 8 8 click 1
    wait_for "the click to hide the window" window_gone "$main_title"
    echo "ok: a click on the tray icon hid the window"
    expect_joe "window hidden"
    xdotool mousemove --window "$icon" 8 8 click 1
    wait_for "the click to show the window" window_shown "$main_title"
    echo "ok: a second click showed it again"
    xdotool mousemove --window "$icon" 8 8 click 3
    wait_for "the tray icon's menu" menu_shown
    xdotool key Up Return # the last entry: Exit
    wait_for "Exit from the tray menu to end the program" exited
    wait "$tolva" || die "Exit from the tray menu: exit status not 0"
    pids=("${pids[@]/$tolva/}")
    grep -q "Total connections=2" Tolva.log || die "Exit from the tray menu: no end records" Tolva.log
    echo "ok: the tray menu's Exit ended the program as Exit does"

    # --minimized with the tray: the window starts hidden in it, as at login; a click on the
    # icon shows it.
    mkdir -p "$work/tray-min" && cp "$root/samples/Finger.dat" "$work/tray-min/"
    cd "$work/tray-min"
    "$bin" --port "$port" --tray --minimized >stdout.txt 2>stderr.txt &
    tolva=$!
    pids+=("$tolva")
    wait_for "the tray icon (--tray --minimized)" sh -c \
        "xwininfo -root -tree | grep -A9 '\"panel\"' | grep -q '\"tolva\"'"
    wait_for "the listening line (--tray --minimized)" grep -q "Started on port #$port" Tolva.log
    icon=$(tray_icon)
    tray_icon_id=$((icon))
    window_shown "$main_title" >/dev/null && die "--tray --minimized: the window is shown"
    iconic_main >/dev/null && die "--tray --minimized: the window is on the taskbar"
    echo "ok: --tray --minimized started hidden in the tray"
    expect_joe "hidden in the tray from the start"
    xdotool mousemove --window "$icon" 8 8 click 1
    wait_for "the click to show the window (--tray --minimized)" window_shown "$main_title"
    echo "ok: a click on the tray icon showed the window started hidden"
    activate_main
    xdotool key --clearmodifiers alt+x
    wait_for "the program to exit (--tray --minimized)" exited
    wait "$tolva" || die "--tray --minimized: exit status not 0"
    pids=("${pids[@]/$tolva/}")
    cd "$work"
fi
# Under a dark desktop theme (GTK's Adwaita:dark through the toolkit's GTK theme) the dialogs
# keep their one palette: pictured as *-dark.png beside the screenshot.
if ! ls /usr/lib/*/qt6/plugins/platformthemes/libqgtk3.so >/dev/null 2>&1; then
    echo "skip: the dark theme (the toolkit's GTK theme, qt6-gtk-platformtheme, is not installed)"
else
    mkdir -p "$work/dark" && cp "$root/samples/Finger.dat" "$work/dark/" && cd "$work/dark"
    port=$(free_port)
    # GTK itself, loaded for its theme, keeps two small GLib blocks to the end of the process:
    # a sanitizer build is told so for this run only.
    { cat "$root/tests/lsan.supp" && echo "leak:libglib-2.0.so.0"; } >"$work/lsan-gtk.supp"
    LSAN_OPTIONS="${LSAN_OPTIONS:-}:suppressions=$work/lsan-gtk.supp" \
        QT_QPA_PLATFORMTHEME=gtk3 GTK_THEME=Adwaita:dark "$bin" --port "$port" \
        >stdout.txt 2>stderr.txt &
    tolva=$!
    pids+=("$tolva")
    wait_for_window "$main_title" "$tolva"
    shots=$(dirname "$shot")
    choose_tolva_item 1 "Beep on Connect"
    save_window "Beep on Connect" "$shots/beep-on-connect-dark.png"
    close_with_escape "Beep on Connect"
    choose_tolva_item 2 "LOOKUP - Finger client Host information"
    save_window "LOOKUP - Finger client Host information" "$shots/lookup-dark.png"
    close_with_escape "LOOKUP - Finger client Host information"
    choose_tolva_item 3 "FLASH"
    check_flash_radios "dark theme"
    save_window "FLASH" "$shots/flash-dark.png"
    close_with_escape "FLASH"
    activate_main
    xdotool key --clearmodifiers alt+x
    wait_for "the program to exit (dark theme)" exited
    wait "$tolva" || die "dark theme: exit status not 0: $(cat stderr.txt)"
    pids=("${pids[@]/$tolva/}")
fi
# The desktop menu's entry as a new user starts it: its command (the Exec line of
# packaging/tolva.desktop) run as an ordinary user (nobody) from an empty home, the program
# file given the bind capability as the tolva package's postinst gives it, in a network of its
# own where port 79 is free. The first start makes ~/.local/share/tolva with the sample and
# serves it on port 79.
menu_exec=$(sed -n '/^\[Desktop Entry\]/,/^\[Desktop Action/ s/^Exec=//p' "$root/packaging/tolva.desktop")
menu=$work/menu
if [ "$(id -u)" -ne 0 ]; then
    echo "skip: the menu's entry as an ordinary user (becoming another user and giving the capability need root)"
elif ! command -v setcap >/dev/null 2>&1 || ! command -v setpriv >/dev/null 2>&1 ||
    ! command -v unshare >/dev/null 2>&1 || ! command -v nsenter >/dev/null 2>&1; then
    echo "skip: the menu's entry as an ordinary user (setcap, setpriv, unshare or nsenter is not installed)"
elif ! [ -S "/tmp/.X11-unix/X${DISPLAY#:}" ]; then
    echo "skip: the menu's entry as an ordinary user (the X server has no socket in /tmp/.X11-unix to reach from another network)"
else
    mkdir -p "$menu/bin" "$menu/home"
    chmod 755 "$work" "$menu" "$menu/bin" # the user runs the program file from here
    cp "$bin" "$menu/bin/tolva"
    # A sanitizer build's leak check matches none of its suppressions in a process with a file
    # capability (it reports what they name as leaks): there the port is opened to every user
    # of the test's own network instead, and the plain build's run checks the capability.
    open_port=:
    if ldd "$bin" 2>/dev/null | grep -q libasan; then
        echo "skip: the menu's start with the bind capability in a sanitizer build (its leak check cannot match its suppressions in a process with a file capability); port 79 is opened to the users of the test's own network instead"
        open_port="echo 79 >/proc/sys/net/ipv4/ip_unprivileged_port_start"
    elif ! setcap cap_net_bind_service=+ep "$menu/bin/tolva" 2>"$menu/setcap.txt"; then
        open_port=
        echo "skip: the menu's entry as an ordinary user (setcap says: $(cat "$menu/setcap.txt"))"
    fi
    if [ -n "$open_port" ]; then
        case $menu_exec in
            "tolva "* | tolva) ;;
            *) die "the menu's entry runs '$menu_exec', not tolva" ;;
        esac
        command="$menu/bin/tolva${menu_exec#tolva}"
        # The leak check's suppressions as a copy the user can read: the clone may live in
        # root's home (mode 700), where nobody cannot read the file that LSAN_OPTIONS names
        # (the last suppressions= given is the one the sanitizer takes).
        menu_lsan=${LSAN_OPTIONS:-}
        supp=$(printf '%s\n' "$menu_lsan" | tr ':' '\n' | sed -n 's/^suppressions=//p' | tail -n 1)
        if [ -n "$supp" ]; then
            install -m 644 "$supp" "$menu/lsan.supp"
            menu_lsan="$menu_lsan:suppressions=$menu/lsan.supp"
        fi
        chown nobody:nogroup "$menu/home"
        chmod 700 "$menu/home"
        install -o nobody -g nogroup -m 600 "$XAUTHORITY" "$menu/home/.Xauthority"
        # A network of its own (its loopback up), then the user: the program is this pid.
        unshare --net sh -c 'ip link set lo up && eval "$1" && cd "$2" && shift 2 && exec "$@"' \
            sh "$open_port" "$menu/home" \
            setpriv --reuid=nobody --regid=nogroup --clear-groups \
            env -i HOME="$menu/home" USER=nobody PATH=/usr/bin:/bin DISPLAY="$DISPLAY" \
            XAUTHORITY="$menu/home/.Xauthority" PULSE_SERVER="$PULSE_SERVER" \
            ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} ${menu_lsan:+LSAN_OPTIONS="$menu_lsan"} \
            ${UBSAN_OPTIONS:+UBSAN_OPTIONS="$UBSAN_OPTIONS"} \
            $command >"$menu/stdout.txt" 2>"$menu/stderr.txt" &
        tolva=$!
        pids+=("$tolva")
        folder=$menu/home/.local/share/tolva
        wait_for_window "$main_title" "$tolva"
        wait_for "the menu's start to listen on port 79" \
            grep -q "Finger Server Started on port #79 " "$folder/Tolva.log"
        [ "$(stat -c '%U %a' "$folder")" = "nobody 700" ] ||
            die "the menu's folder: $(stat -c '%U %a' "$folder")"
        cmp -s "$folder/Finger.dat" "$root/samples/Finger.dat" ||
            die "the menu's folder has no sample Finger.dat: $(ls -la "$folder")"
        [ "$(stat -c %U "$folder/Finger.dat")" = nobody ] || die "the sample is not the user's"
        echo "ok: the menu's entry ($menu_exec) as nobody made ~/.local/share/tolva (mode 700) with the sample"
        nsenter -t "$tolva" -n bash -c 'exec 3<>/dev/tcp/127.0.0.1/79 && printf "joe\r\n" >&3 &&
            timeout 20 cat <&3' >"$menu/reply" 2>&1 || true
        cmp -s "$menu/reply" "$work/expected" ||
            die "the menu's start, joe on port 79: $(od -c "$menu/reply" | head -5)"
        echo "ok: the menu's start serves the sample on port 79 as nobody: $(tr -d '\r\022\000' <"$menu/reply" | grep .)"
        activate_main
        xdotool key --clearmodifiers alt+x
        wait_for "the menu's start to exit" exited
        wait "$tolva" || die "the menu's start: exit status not 0: $(cat "$menu/stderr.txt")"
        pids=("${pids[@]/$tolva/}")
        # (A sanitizer build's list of the suppressions it used may stand there, nothing else.)
        if grep -vE '^(-+|Suppressions used:|[[:space:]]*count[[:space:]]+bytes[[:space:]]+template|[[:space:]]*[0-9]+[[:space:]]+[0-9]+[[:space:]]+[^[:space:]]+|)$' \
            "$menu/stderr.txt" | grep -q .; then
            die "the menu's start wrote to standard error: $(cat "$menu/stderr.txt")"
        fi
        echo "ok: the menu's start ended with Alt+X (status 0), nothing on standard error"
    fi
fi
echo "all desktop checks passed"
