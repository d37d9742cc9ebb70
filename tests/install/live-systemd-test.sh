#!/bin/bash
# The packages under a real systemd: a minimal Debian 12 root (container-root.sh,
# machine-wide) is booted with systemd-nspawn in a private network, and every check runs
# inside it through nsenter: tolva-server's install, enable and start, finger on port 79, the
# service's user and capabilities, reload, reinstall, stop, a taken port, a fatal Finger.dat,
# the socket unit, the exposure scores, remove and purge; then the upgrades from the single
# package tolva 3.0.0 (old-package.sh builds it from its tree) to both packages, to the
# server alone and to the desktop program alone. First, on a root of the minimal variant
# alone, how many packages installing each package pulls in. The roots are booted (or run)
# with a throw-away overlay, so the cache stays as debootstrap made it.
#
# Usage: live-systemd-test.sh CPACK BUILD_DIR
# Exits 77 (a skip) when this machine cannot run it, and says why: whether it can run a
# container at all is asked first.
set -u
cpack=$1
build=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)

skip() {
    echo "SKIP: live systemd test: $*"
    exit 77
}

[ "$(id -u)" -eq 0 ] || skip "needs root (debootstrap, systemd-nspawn, nsenter)"
for tool in debootstrap systemd-nspawn nsenter dpkg-deb flock; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (bash scripts/install-deps.sh)"
done
# In a chroot, where / is no mount point, systemd-nspawn cannot start: the test then runs
# whole in a mount namespace of its own whose / is one (container-root.sh own-root), once
# the probe, which runs nspawn so too, has said that a container can run here at all.
if [ -z "${TOLVA_OWN_ROOT:-}" ] && [ -r /proc/self/mountinfo ] &&
    ! awk '$5 == "/" { found = 1 } END { exit !found }' /proc/self/mountinfo; then
    probe_work=$(mktemp -d /tmp/tolva-live-XXXXXX)
    why=$(bash "$here/container-root.sh" probe "$probe_work")
    probed=$?
    rm -rf "$probe_work"
    [ "$probed" -eq 0 ] || skip "$why"
    echo "live: / is no mount point here: the test runs in a mount namespace whose / is one"
    exec bash "$here/container-root.sh" own-root bash "$here/$(basename "$0")" "$cpack" "$build"
fi

work=$(mktemp -d /tmp/tolva-live-XXXXXX)
nspawn_pid=
container=
cleanup() {
    if [ -n "$container" ] && kill -0 "$container" 2>/dev/null; then
        nsenter -t "$container" -a -r -w systemctl poweroff >/dev/null 2>&1 || true
    fi
    if [ -n "$nspawn_pid" ]; then
        for _ in $(seq 1 100); do
            kill -0 "$nspawn_pid" 2>/dev/null || break
            sleep 0.1
        done
        if kill -0 "$nspawn_pid" 2>/dev/null; then
            kill "$nspawn_pid" 2>/dev/null || true
            wait "$nspawn_pid" 2>/dev/null || true
        fi
    fi
    rm -rf "$work"
}
trap cleanup EXIT
why=$(bash "$here/container-root.sh" probe "$work") || skip "$why"

failures=0
ok() { echo "ok: $*"; }
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# --- the packages, from this build tree, and the single package of 3.0.0 ------------------
if ! (cd "$work" && "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg") \
    >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    echo "FAIL: cpack -G DEB"
    exit 1
fi
deb=$(ls "$work"/pkg/tolva-server_*.deb)
desktop_deb=$(ls "$work"/pkg/tolva_*.deb)
cp "$deb" "$work/pkg/tolva-server.deb"
cp "$desktop_deb" "$work/pkg/tolva.deb"
# The upgrades need the single package; without it they are left out, and the test says why.
single_why=
if single=$(bash "$here/old-package.sh" "$here/../.." "$work"); then
    cp "$single" "$work/pkg/tolva-3.0.0.deb"
else
    single_why=$single
    single=
fi

# --- the root: debootstrap once, again only when the package list changes -----------------
# The packages' own dependencies (names only; the single package's too), systemd, and the
# tools the checks use.
depends=$(for d in "$deb" "$desktop_deb" $single; do dpkg-deb -f "$d" Depends; echo; done |
    tr ',' '\n' | sed 's/[(|].*//; s/ //g' | grep .)
include=$(printf '%s\n' systemd systemd-sysv libnss-systemd netbase finger procps iproute2 \
    netcat-openbsd logrotate \
    $depends | sort -u | paste -sd, -)
root=$(bash "$here/container-root.sh" make "$include" "$work") || skip "$root"

# --- what installing each package pulls in on a minimal Debian 12 ------------------------
# apt's own resolution (simulated: nothing is fetched or installed) on a root of the minimal
# variant alone, with --no-install-recommends, as a server is set up; the size installed is
# the package's and those it pulls in, as the archive gives each (what apt calls the
# additional disk space). tolva-server may pull in at most 12 packages.
minbase=$(bash "$here/container-root.sh" minbase "$work") || skip "$minbase"
pulled() {  # deb: prints "COUNT KB" (the packages besides it, and the kB they install)
    systemd-nspawn -q -D "$minbase" --volatile=overlay --register=no --keep-unit --console=pipe \
        --private-network --bind-ro="$work/pkg:/mnt/tolva" \
        sh -c 'plan=$(LC_ALL=C apt-get -s install --no-install-recommends "$1" 2>&1) || {
                   printf "%s\n" "$plan" | tail -n 3 >&2; exit 1; }
               printf "%s\n" "$plan" | sed -n "s/^Inst \([^ ]*\) (\([^ ]*\) .*/\1 \2/p" |
                   while read -r name version; do
                       [ "$name" != "$2" ] || continue
                       apt-cache show --no-all-versions "$name=$version" |
                           sed -n "s/^Installed-Size: //p" | head -n 1
                   done | awk "{ n++; kb += \$1 } END { print n + 0, kb + 0 }"' \
        sh "/mnt/tolva/$1" "$2" </dev/null 2>"$work/pulled.err"
}
for package in tolva-server tolva; do
    if counted=$(pulled "$package.deb" "$package") && [ -n "$counted" ]; then
        read -r count kb <<<"$counted"
        own=$(dpkg-deb -f "$work/pkg/$package.deb" Installed-Size)
        megabytes=$(awk -v k="$((kb + own))" 'BEGIN { printf "%.0f", k * 1024 / 1000000 }')
        line="$package on a minimal Debian 12 pulls in $count packages besides itself, $megabytes MB installed with them"
        if [ "$package" = tolva-server ] && [ "$count" -gt 12 ]; then
            fail "$line (at most 12)"
        else
            ok "$line"
        fi
        # README gives the same count.
        readme_count=$(sed -n "s/^| \`$package\` | \([0-9]*\) .*/\1/p" "$here/../../README.md")
        [ "$readme_count" = "$count" ] && ok "README gives $package's count, $count" ||
            fail "README gives $package's count as '$readme_count', measured $count"
    else
        fail "apt-get -s install $package.deb on a minimal Debian 12: $(cat "$work/pulled.err")"
    fi
done

# --- boot ---------------------------------------------------------------------------------
# The console's last lines; the last one ended, as a login prompt is not, so that the skip's
# line that follows begins its own.
boot_log_tail() {
    tail -n 20 "$work/boot.log" | sed '$a\'
}
systemd-nspawn -q -D "$root" --volatile=overlay -b --register=no --keep-unit \
    --private-network --bind-ro="$work/pkg:/mnt/tolva" --machine="tolva-live-$$" \
    >"$work/boot.log" 2>&1 &
nspawn_pid=$!
for _ in $(seq 1 300); do
    container=$(ps -o pid= --ppid "$nspawn_pid" 2>/dev/null | head -n 1 | tr -d ' ')
    [ -n "$container" ] && [ "$(cat /proc/"$container"/comm 2>/dev/null)" = systemd ] && break
    container=
    kill -0 "$nspawn_pid" 2>/dev/null || break
    sleep 0.1
done
if [ -z "$container" ]; then
    boot_log_tail
    skip "systemd-nspawn could not boot the root here (see its output above)"
fi
# Commands in the container, with its own environment. Its root is given as well (-r -w):
# entering the mount namespace alone sets the root of the namespace's first mount, which is
# the container's only where nspawn's root lies over it, not when the test runs in a mount
# namespace of its own (container-root.sh own-root) with its root deeper down.
ct() {
    nsenter -t "$container" -a -r -w env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"
}
# Its manager answers once its private socket is up; booting takes a few seconds more.
for _ in $(seq 1 600); do
    state=$(ct systemctl is-system-running 2>&1)
    case $state in running | degraded) break ;; esac
    sleep 0.1
done
case $state in
    running | degraded) ok "container booted ($state)" ;;
    *)
        boot_log_tail
        skip "the container's systemd did not come up: $state"
        ;;
esac
# The kernel lets no process make a user namespace where its root is not the root of its mount
# namespace, as in a chroot (and so in the container of container-root.sh own-root): there
# the socket's service, which has one of its own (PrivateUsers=yes), could not start. It then
# runs without, by a drop-in in the container's /run that no package step sees or removes;
# its exposure score, then measured without, is one the setting would only lower.
if ! userns_why=$(ct unshare -U true 2>&1 </dev/null); then
    userns_why=${userns_why:-unshare -U failed}
    echo "skip: tolva-activated.service's own user namespace (PrivateUsers=yes): the container can make no user namespace here (unshare -U says: $userns_why); the service runs with PrivateUsers=no"
    ct mkdir -p /run/systemd/system/tolva-activated.service.d
    printf '[Service]\nPrivateUsers=no\n' |
        ct sh -c 'cat >/run/systemd/system/tolva-activated.service.d/no-user-namespace.conf'
    ct systemctl daemon-reload
fi

prop() {  # unit property
    ct systemctl show -p "$2" --value "$1"
}
main_pid() {
    prop "$1" MainPID
}
# Waits up to $1 seconds for a command to succeed.
wait_for() {
    local seconds=$1
    shift
    for _ in $(seq 1 $((seconds * 10))); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}
is_active() {
    [ "$(prop "$1" ActiveState)" = active ]
}
finger_has() {  # who@address text
    ct timeout 10 finger "$1" 2>&1 | grep -qF "$2"
}
check_finger() {  # what who@address text
    if finger_has "$2" "$3"; then
        ok "$1"
    else
        fail "$1: $(ct timeout 10 finger "$2" 2>&1 | tr '\n' ' ')"
    fi
}
put_finger_dat() {  # content (printf format), into the service's state directory
    printf "$1" | ct sh -c 'cat >/var/lib/tolva/Finger.dat'
}
log_text() {
    ct cat /var/lib/tolva/Tolva.log 2>/dev/null | tr -d '\r'
}
count_of() {  # text needle
    printf '%s' "$1" | grep -cF "$2"
}
score_of() {  # unit
    ct systemd-analyze security --no-pager "$1" 2>&1 |
        sed -n "s/.*Overall exposure level for $1: \([0-9.]*\).*/\1/p"
}
check_score() {  # unit
    local score
    score=$(score_of "$1")
    if [ -n "$score" ] && awk "BEGIN { exit !($score <= 2.0) }"; then
        ok "systemd-analyze security $1: $score"
    else
        fail "systemd-analyze security $1: ${score:-no score} (at most 2.0)"
    fi
}
# The user and capabilities of a unit's main process, from /proc.
check_process() {  # unit capability-mask-hex
    local pid status user
    pid=$(main_pid "$1")
    status=$(ct cat /proc/"$pid"/status 2>/dev/null)
    user=$(ct ps -o user= -p "$pid" 2>/dev/null | tr -d ' ')
    uid=$(printf '%s\n' "$status" | awk '/^Uid:/ { print $2 }')
    if [ -n "$uid" ] && [ "$uid" -ne 0 ] && [ "$user" = tolva ]; then
        ok "$1 runs as the dynamic user $user (uid $uid)"
    else
        fail "$1 runs as '$user' (uid '$uid')"
    fi
    for set in CapEff CapPrm CapBnd CapAmb; do
        value=$(printf '%s\n' "$status" | awk -v k="$set:" '$1 == k { print $2 }')
        if [ "$value" = "$2" ]; then
            ok "$1 $set $value"
        else
            fail "$1 $set is '$value', not $2"
        fi
    done
    for line in "NoNewPrivs:	1" "Seccomp:	2"; do
        if printf '%s\n' "$status" | grep -qxF "$line"; then
            ok "$1 $line"
        else
            fail "$1 has no '$line'"
        fi
    done
}

finger_dat='[default]\r\nNobody here.\r\n[joe]\r\nJoe is out today.\r\n'

# --- install: enabled and started --------------------------------------------------------
if ct dpkg -i /mnt/tolva/tolva-server.deb >"$work/dpkg.log" 2>&1; then
    ok "dpkg -i $(basename "$deb")"
else
    cat "$work/dpkg.log"
    fail "dpkg -i"
fi
# A unit the package leaves alone is not named in what installing says.
if grep -qF "not starting it" "$work/dpkg.log"; then
    fail "installing says: $(grep -F "not starting it" "$work/dpkg.log")"
else
    ok "installing says nothing of tolva.socket"
fi
[ "$(ct systemctl is-enabled tolva.service)" = enabled ] && ok "installing enables tolva.service" ||
    fail "tolva.service is not enabled after installing"
wait_for 10 is_active tolva.service && ok "installing starts tolva.service" ||
    fail "tolva.service is $(prop tolva.service ActiveState) after installing"
[ "$(prop tolva.service Type)" = notify ] && ok "Type=notify" || fail "unit type $(prop tolva.service Type)"
# The socket is the other way to serve port 79, and it conflicts with tolva.service.
socket_state="$(ct systemctl is-enabled tolva.socket 2>&1), $(prop tolva.socket ActiveState)"
[ "$socket_state" = "disabled, inactive" ] && ok "installing leaves tolva.socket disabled and stopped" ||
    fail "tolva.socket after installing: $socket_state"

# The administrator's Finger.dat, then a restart to read it.
put_finger_dat "$finger_dat"
ct systemctl restart tolva.service && ok "systemctl restart" || fail "systemctl restart"
status_text=$(prop tolva.service StatusText)
[ "$status_text" = "Serving on port 79; Finger.dat: NO ERRORS" ] && ok "status: $status_text" ||
    fail "status text: '$status_text'"
check_finger "finger joe@127.0.0.1 on port 79" joe@127.0.0.1 "Joe is out today."
check_process tolva.service 0000000000000400
# The toolkit warns of a missing or open XDG_RUNTIME_DIR.
if ct journalctl -b -u tolva.service --no-pager | grep -q "QStandardPaths"; then
    fail "the journal has the toolkit's runtime directory warning"
else
    ok "no runtime directory warning in the journal"
fi
check_score tolva.service

# --- reload: Finger.dat read again, the same process -------------------------------------
pid_before=$(main_pid tolva.service)
put_finger_dat '[default]\r\nNobody here.\r\n[joe]\r\nJoe is back.\r\n'
if ct systemctl reload tolva.service 2>"$work/reload.err"; then
    ok "systemctl reload tolva.service"
else
    fail "systemctl reload tolva.service: $(cat "$work/reload.err")"
fi
if wait_for 5 finger_has joe@127.0.0.1 "Joe is back."; then
    ok "after reload, finger joe@127.0.0.1 has the new text"
else
    fail "after reload, finger joe@127.0.0.1 does not have the new text"
fi
if is_active tolva.service && [ "$(main_pid tolva.service)" = "$pid_before" ]; then
    ok "reload kept the process ($pid_before)"
else
    fail "reload did not keep the process: $(prop tolva.service ActiveState), pid $(main_pid tolva.service)"
fi
# Whatever SIGHUP did, the checks below start from a running service.
is_active tolva.service || ct systemctl start tolva.service || true

# --- reinstall (an upgrade's path): the running service is restarted ---------------------
pid_before=$(main_pid tolva.service)
ct dpkg -i /mnt/tolva/tolva-server.deb >"$work/dpkg2.log" 2>&1 && ok "dpkg -i again" ||
    fail "dpkg -i again: $(cat "$work/dpkg2.log")"
if wait_for 10 is_active tolva.service && [ "$(main_pid tolva.service)" != "$pid_before" ]; then
    ok "reinstalling restarts the service (pid $pid_before -> $(main_pid tolva.service))"
else
    fail "after reinstalling: $(prop tolva.service ActiveState), pid $(main_pid tolva.service) (was $pid_before)"
fi

# --- stop: the end records, status 0 -----------------------------------------------------
ct systemctl stop tolva.service
log=$(log_text)
last_two=$(printf '%s\n' "$log" | tail -n 2)
case $last_two in
    "***Tolva Total connections="*"
***Tolva (v3.00): **END Session "*) ok "stop writes the end records" ;;
    *) fail "the log does not end with the end records: $last_two" ;;
esac
[ "$(prop tolva.service Result)" = success ] && [ "$(prop tolva.service ExecMainStatus)" = 0 ] &&
    ok "stopped with status 0" ||
    fail "stopped: result $(prop tolva.service Result), status $(prop tolva.service ExecMainStatus)"

# --- log rotation: the old log compressed aside, the next start begins a new one ------------
if ct logrotate -f /etc/logrotate.d/tolva 2>"$work/rotate.err" &&
    ct test -f /var/lib/tolva/Tolva.log.1.gz && ! ct test -e /var/lib/tolva/Tolva.log; then
    ok "logrotate moves Tolva.log to Tolva.log.1.gz"
else
    fail "logrotate: $(cat "$work/rotate.err") $(ct ls /var/lib/tolva/ | tr '\n' ' ')"
fi

# --- a taken port: start fails, restarts follow, the service serves once the port is free --
ct systemd-run --quiet --unit=port-holder nc -lk 79
wait_for 5 ct sh -c 'ss -Hltn "sport = :79" | grep -q .' || fail "nc does not hold port 79"
if ct systemctl start tolva.service 2>/dev/null; then
    fail "systemctl start succeeded on a taken port"
else
    ok "systemctl start fails on a taken port"
fi
[ "$(prop tolva.service ExecMainStatus)" = 75 ] && ok "exit status 75 on a taken port" ||
    fail "exit status $(prop tolva.service ExecMainStatus) on a taken port"
if ct journalctl -u tolva.service --no-pager | grep -qF "Socket intialize failed on port 79"; then
    ok "the journal says the port could not be listened on"
else
    fail "the journal does not say why"
fi
# The journal reads the priority prefix of an error line: -p err finds it, and the start-up
# lines that are no errors stay at info.
errors=$(ct journalctl -u tolva.service --no-pager -o cat -p err 2>&1)
if printf '%s\n' "$errors" | grep -qF "ERROR: Socket intialize failed on port 79" &&
    ! printf '%s\n' "$errors" | grep -qF "WinSock Initialized"; then
    ok "journalctl -p err shows the error line, and only errors"
else
    fail "journalctl -p err: $(printf '%s' "$errors" | tr '\n' '|')"
fi
log=$(log_text)
[ "$(count_of "$log" "Start Session")" = "$(count_of "$log" "END Session")" ] &&
    [ "$(count_of "$log" "Start Session")" -ge 1 ] &&
    ok "a start that cannot listen writes the end records (into a new Tolva.log)" ||
    fail "start and end records do not pair up after the failed start"
restarted() {
    [ "$(prop tolva.service NRestarts)" -ge 1 ]
}
if wait_for 12 restarted; then
    ok "restarted after the back-off (NRestarts=$(prop tolva.service NRestarts))"
else
    fail "not restarted (NRestarts=$(prop tolva.service NRestarts))"
fi
ct systemctl stop port-holder.service
if wait_for 15 is_active tolva.service; then
    ok "serves again once the port is free"
    check_finger "finger joe@127.0.0.1 after the restarts" joe@127.0.0.1 "Joe is"
else
    fail "not active once the port is free: $(prop tolva.service ActiveState)"
fi
ct systemctl stop tolva.service
ct systemctl reset-failed tolva.service 2>/dev/null

# --- a fatal Finger.dat: not restarted, and the status says why --------------------------
starts_before=$(count_of "$(log_text)" "Start Session")
put_finger_dat '[default]x[a]x[b]x[c]x[d]x[e]x[f]x[g]x[h]x[i]x[j]x[k]x[l]x'
ct systemctl start tolva.service 2>/dev/null && fail "systemctl start succeeded with a fatal Finger.dat" ||
    ok "systemctl start fails with a fatal Finger.dat"
sleep 7  # past the back-off: a restart would have come by now
if [ "$(prop tolva.service ActiveState)" = failed ] && [ "$(prop tolva.service NRestarts)" = 0 ] &&
    [ "$(prop tolva.service ExecMainStatus)" = 1 ]; then
    ok "a fatal Finger.dat ends with 1 and is not restarted"
else
    fail "fatal Finger.dat: $(prop tolva.service ActiveState), NRestarts $(prop tolva.service NRestarts), status $(prop tolva.service ExecMainStatus)"
fi
starts=$(($(count_of "$(log_text)" "Start Session") - starts_before))
[ "$starts" = 1 ] && ok "one start record for the fatal Finger.dat" || fail "$starts start records"
status_out=$(ct systemctl status --no-pager -n 20 tolva.service 2>&1)
for why in "Error: Over MAX [user] names in Finger.dat File." \
    "OVER MAX ERROR(TOO MANY NAMES IN DATA FILE)"; do
    if printf '%s' "$status_out" | grep -qF "$why"; then
        ok "systemctl status says: $why"
    else
        fail "systemctl status does not say: $why"
        printf '%s\n' "$status_out"
    fi
done
ct systemctl reset-failed tolva.service 2>/dev/null
put_finger_dat "$finger_dat"

# --- the socket unit: IPv4 and IPv6 on port 79, no capability at all --------------------
ct systemctl disable --now tolva.service >/dev/null 2>&1
if ct systemctl enable --now tolva.socket >/dev/null 2>&1 && is_active tolva.socket; then
    ok "systemctl enable --now tolva.socket"
else
    fail "tolva.socket does not start: $(prop tolva.socket ActiveState)"
fi
service=$(prop tolva.socket Triggers)
[ "$service" = tolva-activated.service ] && ok "tolva.socket triggers $service" ||
    fail "tolva.socket triggers '$service'"
check_finger "socket unit: finger joe@127.0.0.1" joe@127.0.0.1 "Joe is out today."
check_finger "socket unit: finger joe@::1" "joe@::1" "Joe is out today."
if wait_for 5 is_active "$service"; then
    status_text=$(prop "$service" StatusText)
    [ "$status_text" = "Serving on port 79; Finger.dat: NO ERRORS" ] && ok "$service status: $status_text" ||
        fail "$service status text: '$status_text'"
    check_process "$service" 0000000000000000
    pid_before=$(main_pid "$service")
    put_finger_dat '[default]\r\nNobody here.\r\n[joe]\r\nJoe is back.\r\n'
    ct systemctl reload "$service" && ok "systemctl reload $service" || fail "systemctl reload $service"
    wait_for 5 finger_has "joe@::1" "Joe is back." && ok "$service: reload reads Finger.dat again" ||
        fail "$service: after reload, finger joe@::1 does not have the new text"
    [ "$(main_pid "$service")" = "$pid_before" ] && ok "$service: reload kept the process" ||
        fail "$service: reload did not keep the process"
    check_score "$service"
else
    fail "the socket's service $service is not active after a query"
fi

# An upgrade (a reinstall here) puts the new binary behind the socket, which goes on
# listening, and does not bring back the standalone service the administrator disabled.
pid_before=$(main_pid "$service")
ct dpkg -i /mnt/tolva/tolva-server.deb >"$work/dpkg-socket.log" 2>&1 && ok "dpkg -i again, serving through tolva.socket" ||
    fail "dpkg -i again: $(cat "$work/dpkg-socket.log")"
if wait_for 10 is_active "$service" && [ "$(main_pid "$service")" != "$pid_before" ]; then
    ok "reinstalling restarts $service (pid $pid_before -> $(main_pid "$service"))"
else
    fail "after reinstalling: $service $(prop "$service" ActiveState), pid $(main_pid "$service") (was $pid_before)"
fi
is_active tolva.socket && ok "tolva.socket listens through the reinstall" ||
    fail "tolva.socket is $(prop tolva.socket ActiveState) after reinstalling"
service_state="$(ct systemctl is-enabled tolva.service 2>&1), $(prop tolva.service ActiveState)"
[ "$service_state" = "disabled, inactive" ] && ok "reinstalling leaves tolva.service disabled and stopped" ||
    fail "tolva.service after reinstalling: $service_state"
check_finger "socket unit after reinstalling: finger joe@::1" "joe@::1" "Joe is back."

# Removal stops the socket with its service: a socket left listening would start a binary
# that is gone.
ct dpkg -r tolva-server >"$work/remove-socket.log" 2>&1 && ok "dpkg -r tolva-server, serving through tolva.socket" ||
    fail "dpkg -r: $(cat "$work/remove-socket.log")"
port_taken() {
    ct sh -c 'ss -Hltn "sport = :79" | grep -q .'
}
if ! is_active tolva.socket && ! is_active "$service" && ! ct pgrep -x tolvad >/dev/null &&
    ! port_taken; then
    ok "dpkg -r stops tolva.socket and $service, nothing listens on port 79"
else
    fail "after dpkg -r: tolva.socket $(prop tolva.socket ActiveState), $service $(prop "$service" ActiveState), processes $(ct pgrep -x tolvad | tr '\n' ' '), $(ct ss -Hltn 'sport = :79')"
fi
# Still enabled (until purge), the socket listens again once the package is back.
ct dpkg -i /mnt/tolva/tolva-server.deb >"$work/dpkg-socket2.log" 2>&1 ||
    fail "dpkg -i after dpkg -r: $(cat "$work/dpkg-socket2.log")"
socket_state="$(ct systemctl is-enabled tolva.socket 2>&1), $(prop tolva.socket ActiveState)"
if [ "$socket_state" = "enabled, active" ]; then
    ok "installing again after dpkg -r: tolva.socket enabled and listening"
    check_finger "socket unit after dpkg -r and dpkg -i: finger joe@127.0.0.1" joe@127.0.0.1 "Joe is back."
else
    fail "installing again after dpkg -r: tolva.socket $socket_state"
fi
service_state="$(ct systemctl is-enabled tolva.service 2>&1), $(prop tolva.service ActiveState)"
[ "$service_state" = "disabled, inactive" ] && ok "installing again leaves tolva.service disabled and stopped" ||
    fail "tolva.service after installing again: $service_state"

ct systemctl disable --now tolva.socket "$service" >/dev/null 2>&1
ct systemctl enable tolva.service >/dev/null 2>&1
put_finger_dat "$finger_dat"

# --- remove: the service stops; purge: links and state go ---------------------------------
ct systemctl start tolva.service
wait_for 10 is_active tolva.service || fail "tolva.service does not start before the removal"
ct dpkg -r tolva-server >"$work/remove.log" 2>&1 && ok "dpkg -r tolva-server" || fail "dpkg -r: $(cat "$work/remove.log")"
if [ "$(prop tolva.service ActiveState)" != active ] && ! ct pgrep -x tolvad >/dev/null; then
    ok "dpkg -r stops the service"
else
    fail "after dpkg -r: $(prop tolva.service ActiveState), processes $(ct pgrep -x tolvad | tr '\n' ' ')"
fi
ct test -e /usr/bin/tolvad && fail "dpkg -r left /usr/bin/tolvad" || ok "dpkg -r removed the binary"
# Removed, not purged, the unit stays enabled (Debian's helpers keep that until purge): a
# reinstall starts it again.
ct dpkg -i /mnt/tolva/tolva-server.deb >"$work/dpkg3.log" 2>&1 || fail "dpkg -i after dpkg -r: $(cat "$work/dpkg3.log")"
if [ "$(ct systemctl is-enabled tolva.service)" = enabled ] && wait_for 10 is_active tolva.service; then
    ok "installing again after dpkg -r: enabled and started"
else
    fail "installing again after dpkg -r: $(ct systemctl is-enabled tolva.service), $(prop tolva.service ActiveState)"
fi
# An administrator's own enablement of the socket goes on purge too.
ct systemctl enable tolva.socket >/dev/null 2>&1
ct test -L /etc/systemd/system/sockets.target.wants/tolva.socket || fail "systemctl enable tolva.socket made no link"
ct dpkg -r tolva-server >"$work/remove.log" 2>&1 || fail "dpkg -r: $(cat "$work/remove.log")"
ct dpkg -P tolva-server >"$work/purge.log" 2>&1 && ok "dpkg -P tolva-server" || fail "dpkg -P: $(cat "$work/purge.log")"
for gone in /etc/systemd/system/multi-user.target.wants/tolva.service \
    /etc/systemd/system/sockets.target.wants/tolva.socket /var/lib/tolva /var/lib/private/tolva \
    /etc/logrotate.d/tolva; do
    # The links point at units the removal took away: -e alone would not see them.
    ct sh -c 'test -e "$1" || test -L "$1"' sh "$gone" && fail "dpkg -P left $gone" ||
        ok "dpkg -P removed $gone"
done

# === The service an administrator can leave alone ============================================
# Each block below starts from the package purged above.
too_many='[default]x[a]x[b]x[c]x[d]x[e]x[f]x[g]x[h]x[i]x[j]x[k]x[l]x'
log_count() {  # needle
    count_of "$(log_text)" "$1"
}
state_of() {  # unit: ActiveState/SubState
    echo "$(prop "$1" ActiveState)/$(prop "$1" SubState)"
}

# --- a fresh install answers with the sample, and never replaces the administrator's file --
ct dpkg -i /mnt/tolva/tolva-server.deb >"$work/dpkg-fresh.log" 2>&1 || fail "dpkg -i after purge: $(cat "$work/dpkg-fresh.log")"
if wait_for 10 is_active tolva.service; then
    check_finger "a fresh install answers with the sample: finger joe@127.0.0.1" joe@127.0.0.1 \
        "Joe Bloggs - out today, back on Monday."
else
    fail "a fresh install: tolva.service is $(prop tolva.service ActiveState)"
fi
owner=$(ct stat -c %U /var/lib/tolva/Finger.dat 2>&1)
[ "$owner" = tolva ] && ok "the sample belongs to the service's user" || fail "the sample belongs to '$owner'"
put_finger_dat "$finger_dat"
ct dpkg -i /mnt/tolva/tolva-server.deb >"$work/dpkg-keep.log" 2>&1 || fail "dpkg -i again: $(cat "$work/dpkg-keep.log")"
wait_for 10 is_active tolva.service
check_finger "installing again keeps the administrator's Finger.dat" joe@127.0.0.1 "Joe is out today."

# --- systemctl status after a reload: a good file, a refused one, a bad edit --------------
put_finger_dat '[joe]\r\nJoe, without a default.\r\n'
ct systemctl restart tolva.service
put_finger_dat "$finger_dat"
ct systemctl reload tolva.service 2>"$work/reload-good.err" || fail "systemctl reload: $(cat "$work/reload-good.err")"
status_text=$(prop tolva.service StatusText)
[ "$status_text" = "Serving on port 79; Finger.dat: NO ERRORS" ] &&
    ok "status after a reload of a mended file: $status_text" ||
    fail "status after a reload of a mended file: '$status_text'"
# SIGHUP alone, as a closed terminal or kill -HUP sends it, bypassing the unit's check.
put_finger_dat "$too_many"
refused="Serving on port 79; Finger.dat not reloaded, previous messages kept: OVER MAX ERROR(TOO MANY NAMES IN DATA FILE)"
ct systemctl kill -s HUP --kill-who=main tolva.service
refused_told() {
    [ "$(prop tolva.service StatusText)" = "$refused" ]
}
if wait_for 5 refused_told && is_active tolva.service; then
    ok "status after a refused reload: $refused"
else
    fail "status after a refused reload: '$(prop tolva.service StatusText)', $(state_of tolva.service)"
fi
check_finger "a refused reload keeps the messages" joe@127.0.0.1 "Joe is out today."
# systemctl reload runs the check first: a bad edit fails the reload itself, with the reason.
pid_before=$(main_pid tolva.service)
if ct systemctl reload tolva.service 2>"$work/reload-bad.err"; then
    fail "systemctl reload of a Finger.dat with too many names succeeded"
else
    ok "systemctl reload of a Finger.dat with too many names fails"
fi
journal=$(ct journalctl -u tolva.service --no-pager -n 30 2>&1)
for why in "tolva --check: a server does not start on Finger.dat (it ends with status 1)" \
    "Error: Over MAX [user] names in Finger.dat File."; do
    printf '%s' "$journal" | grep -qF "$why" && ok "the failed reload's journal says: $why" ||
        fail "the failed reload's journal does not say: $why"
done
[ "$(main_pid tolva.service)" = "$pid_before" ] && is_active tolva.service &&
    ok "the failed reload left the server running ($pid_before)" ||
    fail "after the failed reload: $(state_of tolva.service), pid $(main_pid tolva.service)"
put_finger_dat "$finger_dat"
ct systemctl reload tolva.service || fail "systemctl reload of the mended file"

# --- a taken port: the run's log record says why -----------------------------------------
ct systemctl stop tolva.service
ct systemd-run --quiet --unit=port-holder-2 nc -lk 79
wait_for 5 ct sh -c 'ss -Hltn "sport = :79" | grep -q .' || fail "nc does not hold port 79"
ct systemctl start tolva.service 2>/dev/null && fail "systemctl start succeeded on a taken port"
ct systemctl stop tolva.service port-holder-2.service
ct systemctl reset-failed tolva.service 2>/dev/null
log=$(log_text)
why_record="ERROR: Socket intialize failed on port 79 (#79 in use?)
***Tolva Total connections=0
***Tolva (v3.00): **END Session "
if printf '%s' "$log" | grep -qF "Current (Start Up) Time is:" &&
    printf '%s\n' "$log" | grep -A2 -xF "ERROR: Socket intialize failed on port 79 (#79 in use?)" |
    grep -q "END Session"; then
    ok "a run that could not listen says why in Tolva.log: $(printf '%s' "$why_record" | head -n 1)"
else
    fail "Tolva.log does not say why the run could not listen: $(printf '%s\n' "$log" | tail -n 4 | tr '\n' '|')"
fi

# --- mode switches with systemctl start, both ways, three times ---------------------------
# The service to the socket: tolva.service runs, tolva.socket is started.
for round in 1 2 3; do
    ct systemctl start tolva.service
    wait_for 5 is_active tolva.service || fail "round $round: tolva.service does not start"
    if ct systemctl start tolva.socket 2>"$work/switch.err" && is_active tolva.socket &&
        ! is_active tolva.service; then
        ok "round $round: systemctl start tolva.socket stops tolva.service and listens"
    else
        fail "round $round: systemctl start tolva.socket: $(cat "$work/switch.err"), socket $(state_of tolva.socket), service $(state_of tolva.service)"
    fi
    check_finger "round $round: served through tolva.socket" joe@127.0.0.1 "Joe is out today."
    ct systemctl stop tolva.socket tolva-activated.service
    ct systemctl reset-failed tolva.socket tolva-activated.service tolva.service 2>/dev/null
done
# The socket to the service: tolva.socket has started tolva-activated.service, tolva.service
# is started.
for round in 1 2 3; do
    ct systemctl start tolva.socket
    check_finger "round $round: tolva.socket serves before the switch" joe@127.0.0.1 "Joe is out today."
    if ct systemctl start tolva.service 2>"$work/switch.err" && wait_for 5 is_active tolva.service &&
        ! is_active tolva.socket && ! is_active tolva-activated.service; then
        ok "round $round: systemctl start tolva.service stops tolva.socket and its service"
    else
        fail "round $round: systemctl start tolva.service: $(cat "$work/switch.err"), service $(state_of tolva.service) (status $(prop tolva.service ExecMainStatus)), socket $(state_of tolva.socket)"
    fi
    check_finger "round $round: served by tolva.service" joe@127.0.0.1 "Joe is out today."
    ct systemctl stop tolva.service
    ct systemctl reset-failed tolva.socket tolva-activated.service tolva.service 2>/dev/null
done

# --- socket mode with a fatal Finger.dat: the socket listens on, one start, mended served --
ct systemctl stop tolva.service
put_finger_dat "$too_many"
ct systemctl start tolva.socket
starts_before=$(log_count "Start Session")
for i in $(seq 1 10); do
    ct timeout 5 finger "joe@127.0.0.1" >/dev/null 2>&1
done
sleep 2
starts=$(($(log_count "Start Session") - starts_before))
[ "$starts" -ge 1 ] && [ "$starts" -le 2 ] && ok "10 connections with a fatal Finger.dat: $starts start(s)" ||
    fail "10 connections with a fatal Finger.dat: $starts starts"
[ "$(state_of tolva.socket)" = active/running ] && ok "tolva.socket still listens (active/running)" ||
    fail "tolva.socket is $(state_of tolva.socket) after 10 connections"
port_taken && ok "port 79 still listened on" || fail "port 79 is closed"
held_status=$(prop tolva-activated.service StatusText)
case $held_status in
    "Not serving until Finger.dat is mended; Finger.dat"*"OVER MAX ERROR(TOO MANY NAMES IN DATA FILE)")
        ok "tolva-activated.service status: $held_status" ;;
    *) fail "tolva-activated.service status: '$held_status' ($(state_of tolva-activated.service))" ;;
esac
socket_status=$(ct systemctl status --no-pager tolva.socket 2>&1)
printf '%s' "$socket_status" | grep -q "Triggers: .*tolva-activated.service" &&
    printf '%s' "$socket_status" | grep -q "Active: active (running)" &&
    ok "systemctl status tolva.socket: running, triggers tolva-activated.service" ||
    fail "systemctl status tolva.socket: $socket_status"
ct systemctl status --no-pager -n 0 tolva-activated.service 2>&1 |
    grep -qF "Status: \"Not serving until Finger.dat is mended; Finger.dat" &&
    ok "systemctl status tolva-activated.service says why it does not serve" ||
    fail "systemctl status tolva-activated.service does not say why"
ct journalctl -u tolva-activated --no-pager 2>&1 | grep -qF "File Status(finger.dat): OVER MAX ERROR" &&
    ok "journalctl -u tolva-activated has the status line" || fail "journalctl -u tolva-activated has no status line"
put_finger_dat "$finger_dat"
if finger_has joe@127.0.0.1 "Joe is out today."; then
    ok "mended, the next connection is served (no reset-failed)"
else
    fail "mended, the next connection is not served: $(ct timeout 10 finger joe@127.0.0.1 2>&1 | tr '\n' ' ')"
fi
[ "$(prop tolva-activated.service StatusText)" = "Serving on port 79; Finger.dat: NO ERRORS" ] &&
    ok "tolva-activated.service status once mended: Serving on port 79; Finger.dat: NO ERRORS" ||
    fail "tolva-activated.service status once mended: '$(prop tolva-activated.service StatusText)'"
# The same with a reload: held again, mended, systemctl reload.
ct systemctl stop tolva-activated.service 2>/dev/null  # "it can still be activated by" the socket
put_finger_dat "$too_many"
ct timeout 5 finger "joe@127.0.0.1" >/dev/null 2>&1
wait_for 5 is_active tolva-activated.service || fail "tolva-activated.service not started by a connection"
put_finger_dat '[default]\r\nNobody here.\r\n[joe]\r\nJoe is back.\r\n'
ct systemctl reload tolva-activated.service 2>"$work/reload-held.err" &&
    ok "mended, systemctl reload tolva-activated.service" ||
    fail "systemctl reload tolva-activated.service: $(cat "$work/reload-held.err")"
check_finger "mended and reloaded, served" joe@127.0.0.1 "Joe is back."
ct systemctl stop tolva.socket tolva-activated.service

# === The third pass: restarts that stop, a check that agrees with the reload, the journal ====
readme=$here/../../README.md
# The indented block of README.md after the first line that holds the anchor, as a script.
readme_block() {  # anchor
    awk -v anchor="$1" 'index($0, anchor) { found = 1; next }
        found && /^    / { inside = 1; sub(/^    /, ""); print; next }
        found && inside { exit }' "$readme"
}
run_readme() {  # what anchor: the block run literally, as root in the container
    local script
    script=$(readme_block "$2")
    if [ -z "$script" ]; then
        fail "$1: README has no block after '$2'"
        return 1
    fi
    printf '%s\n' "$script" | ct sh -c 'cat >/root/readme.sh'
    if ct sh -e /root/readme.sh >"$work/readme.out" 2>&1; then
        ok "$1: README's commands ran ($(printf '%s\n' "$script" | grep -c .) lines)"
    else
        fail "$1: README's commands failed: $(tr '\n' '|' <"$work/readme.out")"
        return 1
    fi
}
dropin() {  # unit name content (printf format)
    ct mkdir -p "/etc/systemd/system/$1.d"
    printf "$3" | ct sh -c "cat >/etc/systemd/system/$1.d/$2.conf"
    ct systemctl daemon-reload
}
undrop() {  # unit name
    ct rm -f "/etc/systemd/system/$1.d/$2.conf"
    ct systemctl daemon-reload
}
# The lines the unit's processes wrote to the journal in its last run (the server's, its
# reloads' checks'), with journalctl's options after the unit.
run_lines() {  # unit [options]
    local id
    id=$(prop "$1" InvocationID)
    shift
    ct journalctl --sync >/dev/null 2>&1
    ct journalctl --no-pager -o cat _SYSTEMD_INVOCATION_ID="$id" "$@" 2>/dev/null
}
is_failed() {
    [ "$(prop "$1" ActiveState)" = failed ]
}
served_text() {  # who@address
    ct timeout 10 finger "$1" 2>&1 | tr -d '\r' | grep -v '^\[' | grep . | head -n 1
}

ct systemctl reset-failed tolva.service tolva.socket tolva-activated.service 2>/dev/null
put_finger_dat "$finger_dat"
ct systemctl start tolva.service
wait_for 10 is_active tolva.service || fail "tolva.service does not start for the third pass"

# --- standalone on both families: IPv6 and IPv4 clients, the IPv4 one by its IPv4 address ---
if ct ss -Hltn 'sport = :79' | grep -qE '(\[::\]|\*):79'; then
    ok "tolva.service listens on [::]:79"
else
    fail "tolva.service listens on: $(ct ss -Hltn 'sport = :79' | tr '\n' ' ')"
fi
check_finger "tolva.service: finger joe@::1" "joe@::1" "Joe is out today."
check_finger "tolva.service: finger joe@127.0.0.1" joe@127.0.0.1 "Joe is out today."
if log_text | grep -qF "Connected to finger client:  IP [127.0.0.1]," &&
    log_text | grep -qF "Connected to finger client:  IP [::1],"; then
    ok "Tolva.log shows the IPv4 client as 127.0.0.1 and the IPv6 one as [::1]"
else
    fail "Tolva.log's clients: $(log_text | grep 'Connected to' | tail -n 2 | tr '\n' '|')"
fi

# --- the journal: whole lines, no separators, no connection lines; every record in the log ---
lines=$(run_lines tolva.service)
if printf '%s\n' "$lines" | grep -qE '^Current \(Start Up\) Time is: .* [0-9]{4}$' &&
    ! printf '%s\n' "$lines" | grep -q '\\n$'; then
    ok "no journal line ends in a literal \\n (the start-up time's line end is the line's)"
else
    fail "journal lines end in \\n: $(printf '%s\n' "$lines" | grep '\\n$\|Start Up' | head -n 3 | tr '\n' '|')"
fi
blank=$(printf '%s\n' "$lines" | grep -c '^[[:space:]]*$')
[ "$blank" = 0 ] && ok "no whitespace-only line in the journal" || fail "$blank whitespace-only journal lines"
connections=$(printf '%s\n' "$lines" | grep -c 'Accepted connection\|Connected to finger client\|Msg Received\|Tolva closed connection')
if [ "$connections" = 0 ] && [ "$(log_count "Accepted connection")" -ge 2 ]; then
    ok "the journal holds no connection lines, Tolva.log does ($(log_count "Accepted connection"))"
else
    fail "connection lines in the journal: $connections"
fi
options_line=$(printf '%s\n' "$lines" | head -n 1)
[ "$options_line" = "tolva 3.0.0 on port 79, address ::, with --listen ::" ] &&
    ok "the run's first journal line: $options_line" || fail "the run's first journal line: '$options_line'"

# At about 1,000 queries a second for 15 s (90,000 lines, beyond what journald keeps of one
# unit in 30 s on any disk) Tolva.log gets every connection, and the journal
# loses nothing of what it is sent: the reload right after the load is there. (journald says
# what it suppressed only once its interval of 30 s is over; a reload in it would be lost.)
fingerload=$work/fingerload
if c++ -O2 -std=c++20 -o "$fingerload" "$here/../../bench/fingerload.cpp" 2>"$work/fingerload.err"; then
    ct systemctl stop tolva.service
    dropin tolva.service sessions '[Service]\nExecStart=\nExecStart=/usr/bin/tolvad --listen :: --sessions 64\n'
    ct systemctl start tolva.service
    wait_for 10 is_active tolva.service
    accepted_before=$(log_count "Accepted connection")
    load=$(nsenter -t "$container" -n "$fingerload" --port 79 --rate 1000 -c 64 -n 15000 \
        --budget-ms 30000 2>&1 | grep '^RESULT')
    accepted=$(($(log_count "Accepted connection") - accepted_before))
    ct systemctl reload tolva.service || fail "systemctl reload after the load"
    reloaded() { run_lines tolva.service | grep -q '^\*\*\*Finger.dat reloaded, Time: '; }
    if [ "$accepted" = 15000 ] && wait_for 5 reloaded; then
        ok "15,000 queries at 1,000 a second: all in Tolva.log, and the journal has the reload after them ($load)"
    else
        fail "15,000 queries at 1,000 a second: $accepted of 15000 in Tolva.log, reload in the journal: $(run_lines tolva.service | grep -c 'Finger.dat reloaded') ($load)"
    fi
    ct systemctl stop tolva.service
    undrop tolva.service sessions
    ct systemctl start tolva.service
    wait_for 10 is_active tolva.service
else
    fail "cannot build bench/fingerload.cpp: $(cat "$work/fingerload.err")"
fi

# --- --check against the reload: systemctl reload succeeds exactly on a file the server takes --
# Each state of Finger.dat is judged by `systemctl reload` (the check, then SIGHUP); the text
# served after it says whether the server took it. A refused file never reaches the server.
state_dir=/var/lib/tolva
reload_case() {  # what taken(yes/no) text-served-after setup (sh, in the state directory)
    local rc=0 refused_before
    refused_before=$(log_count "***Finger.dat not reloaded")
    ct sh -c "cd $state_dir && rm -rf Finger.dat && $4"
    ct systemctl reload tolva.service 2>"$work/reload-case.err" || rc=$?
    if [ "$2" = yes ]; then
        if [ "$rc" = 0 ] && wait_for 5 finger_has joe@127.0.0.1 "$3"; then
            ok "reload of $1: succeeds, and the server serves it"
        else
            fail "reload of $1: status $rc, serves '$(served_text joe@127.0.0.1)' (not '$3'): $(cat "$work/reload-case.err")"
        fi
    elif [ "$rc" != 0 ] && finger_has joe@127.0.0.1 "$3" &&
        [ "$(log_count "***Finger.dat not reloaded")" = "$refused_before" ]; then
        ok "reload of $1: fails (status $rc), the server keeps its messages and was not signalled"
    else
        fail "reload of $1: status $rc, serves '$(served_text joe@127.0.0.1)', $(log_count "***Finger.dat not reloaded") refused reloads in the log (were $refused_before)"
    fi
}
reload_case "a new text" yes "Joe, case 1." "printf '[default]\r\nNobody.\r\n[joe]\r\nJoe, case 1.\r\n' >Finger.dat"
reload_case "a file without [default]" yes "Joe, no default." "printf '[joe]\r\nJoe, no default.\r\n' >Finger.dat"
reload_case "a missing file" no "Joe, no default." "true"
reload_case "an unreadable file" no "Joe, no default." "printf '[default]\r\nx\r\n[joe]\r\nno\r\n' >Finger.dat && chmod 000 Finger.dat"
reload_case "a FIFO" no "Joe, no default." "mkfifo Finger.dat"
reload_case "a directory" no "Joe, no default." "mkdir Finger.dat"
reload_case "a file without a section" no "Joe, no default." "printf 'Nothing yet.\r\n' >Finger.dat"
reload_case "a file with too many names" no "Joe, no default." "printf '$too_many' >Finger.dat"
boxes_before=$(run_lines tolva.service | grep -c "BRACKET ERROR( Odd # of: \[ \] in Finger.Dat File.")
reload_case "a file with a bracket error" yes "Joe, case 9." "printf '[default]\r\nNobody.\r\n[joe]\r\nJoe, case 9.\r\n[ann' >Finger.dat"
boxes=$(($(run_lines tolva.service | grep -c "BRACKET ERROR( Odd # of: \[ \] in Finger.Dat File.") - boxes_before))
[ "$boxes" = 1 ] && ok "the reload's box is in the journal once" || fail "the reload's box is in the journal $boxes times"
reason=$(run_lines tolva.service -p err | grep -F "tolva --check: a reload does not take Finger.dat: No such file or directory")
[ -n "$reason" ] && ok "the journal says at error priority: $reason" ||
    fail "the journal has no error line for the missing file"
put_finger_dat "$finger_dat"
ct systemctl reload tolva.service || fail "systemctl reload of the sample file"

# --- a failed bind: the system's reason, at error priority, beside the program's line ------
ct systemctl stop tolva.service
ct systemd-run --quiet --unit=port-holder-3 nc -lk 79
wait_for 5 ct sh -c 'ss -Hltn "sport = :79" | grep -q .' || fail "nc does not hold port 79"
ct systemctl start tolva.service 2>/dev/null
errors=$(run_lines tolva.service -p err)
if printf '%s\n' "$errors" | grep -qxF "ERROR: Socket intialize failed on port 79 (#79 in use?)" &&
    printf '%s\n' "$errors" | grep -qxF "tolva: cannot listen on :: port 79: Address already in use"; then
    ok "a taken port: the journal's errors name the reason, Address already in use"
else
    fail "a taken port, the journal's errors: $(printf '%s' "$errors" | tr '\n' '|')"
fi
ct systemctl stop tolva.service port-holder-3.service
ct systemctl reset-failed tolva.service 2>/dev/null
dropin tolva.service no-capability '[Service]\nAmbientCapabilities=\n'
ct systemctl start tolva.service 2>/dev/null
errors=$(run_lines tolva.service -p err)
if printf '%s\n' "$errors" | grep -qxF "tolva: cannot listen on :: port 79: Permission denied"; then
    ok "no bind capability: the journal's errors name the reason, Permission denied"
else
    fail "no bind capability, the journal's errors: $(printf '%s' "$errors" | tr '\n' '|')"
fi
ct systemctl stop tolva.service
undrop tolva.service no-capability
ct systemctl reset-failed tolva.service 2>/dev/null

# --- a start that retrying cannot mend: failed at once, the reason in one line ----------------
# --plans on a directory that ProtectHome hides from the service: status 2.
ct mkdir -p /home/plans
dropin tolva.service bad-option '[Service]\nExecStart=\nExecStart=/usr/bin/tolvad --plans /home/plans\n'
ct systemctl start tolva.service 2>/dev/null && fail "systemctl start succeeded with a bad option"
if wait_for 8 is_failed tolva.service && [ "$(prop tolva.service NRestarts)" = 0 ] &&
    [ "$(prop tolva.service ExecMainStatus)" = 2 ]; then
    ok "a bad option in a drop-in: status 2, failed at once, not started again"
else
    fail "a bad option in a drop-in: $(state_of tolva.service), NRestarts $(prop tolva.service NRestarts), status $(prop tolva.service ExecMainStatus)"
fi
lines=$(run_lines tolva.service)
errors=$(run_lines tolva.service -p err)
if [ "$(printf '%s\n' "$lines" | grep -c .)" = 1 ] && [ "$errors" = "$lines" ] &&
    printf '%s' "$lines" | grep -qxE "tolva: bad option or value: --plans /home/plans: .+"; then
    ok "the journal has the reason in one line at error priority: $lines"
else
    fail "the journal of the bad option ($(printf '%s\n' "$lines" | grep -c .) lines): $(printf '%s' "$lines" | head -n 3 | tr '\n' '|')"
fi
undrop tolva.service bad-option
ct systemctl reset-failed tolva.service 2>/dev/null
# What systemd cannot set up for a drop-in's mistake: a working directory that cannot be
# entered (200/CHDIR), a program that is not there (203/EXEC), a path to bind that is not
# there (226/NAMESPACE).
not_restarted() {  # status what drop-in
    dropin tolva.service mistake "$3"
    ct systemctl start tolva.service 2>/dev/null && fail "systemctl start succeeded with $2"
    if wait_for 8 is_failed tolva.service && [ "$(prop tolva.service NRestarts)" = 0 ] &&
        [ "$(prop tolva.service ExecMainStatus)" = "$1" ]; then
        ok "$2: status $1, failed at once, not started again"
    else
        fail "$2: $(state_of tolva.service), NRestarts $(prop tolva.service NRestarts), status $(prop tolva.service ExecMainStatus) (not $1)"
    fi
    undrop tolva.service mistake
    ct systemctl reset-failed tolva.service 2>/dev/null
}
not_restarted 200 "a working directory it cannot enter" '[Service]\nWorkingDirectory=/srv/nowhere\n'
not_restarted 203 "a program that is not there" '[Service]\nExecStart=\nExecStart=/usr/bin/tolva-nowhere --headless\n'
not_restarted 226 "a path to bind that is not there" '[Service]\nBindReadOnlyPaths=/srv/nowhere:/var/lib/tolva/plans\n'
# The socket's service too: the same statuses end it at once.
for status in 2 200 203 226; do
    case " $(prop tolva-activated.service RestartPreventExitStatus) " in
        *" $status "*) ok "tolva-activated.service is not started again after status $status" ;;
        *) fail "tolva-activated.service RestartPreventExitStatus: $(prop tolva-activated.service RestartPreventExitStatus)" ;;
    esac
done

# --- README's one drop-in for all the options, run as written --------------------------------
ct install -d -m 1775 /srv/tolva-plans
printf 'In the lab until five.\n' | ct sh -c 'cat >/srv/tolva-plans/alice && chmod 644 /srv/tolva-plans/alice'
if run_readme "the options drop-in" "the last file alone counts." && wait_for 10 is_active tolva.service; then
    first=$(run_lines tolva.service | head -n 1)
    want="tolva 3.0.0 on port 79, address ::, with --listen :: --sessions 1024 --per-source-rate 10 --plans /var/lib/tolva/plans"
    [ "$first" = "$want" ] && ok "journalctl -u tolva names every option: $first" ||
        fail "the options line: '$first'"
    check_finger "the options drop-in: --plans serves alice" alice@127.0.0.1 "In the lab until five."
else
    fail "the options drop-in: tolva.service $(state_of tolva.service): $(run_lines tolva.service | tail -n 3 | tr '\n' '|')"
fi

# --- an upgrade with both units enabled: the service that boot started goes on -------------
# Boot starts tolva.service when both are enabled; the upgrade must not hand port 79 to the
# socket, where the service's drop-in (the options above) would no longer apply.
ct systemctl enable tolva.service tolva.socket >/dev/null 2>&1
ct systemctl start tolva.service
pid_before=$(main_pid tolva.service)
ct dpkg -i /mnt/tolva/tolva-server.deb >"$work/dpkg-both.log" 2>&1 || fail "dpkg -i with both enabled: $(cat "$work/dpkg-both.log")"
if wait_for 10 is_active tolva.service && ! is_active tolva.socket &&
    [ "$(main_pid tolva.service)" != "$pid_before" ] &&
    ct sh -c "tr '\\0' ' ' </proc/$(main_pid tolva.service)/cmdline" | grep -q -- "--plans /var/lib/tolva/plans"; then
    ok "an upgrade with both enabled restarts tolva.service with its drop-in, tolva.socket stays stopped"
else
    fail "an upgrade with both enabled: service $(state_of tolva.service) (pid $(main_pid tolva.service), was $pid_before), socket $(state_of tolva.socket)"
fi
check_finger "after the upgrade, --plans still serves alice" alice@127.0.0.1 "In the lab until five."
ct systemctl disable tolva.socket >/dev/null 2>&1
ct rm -f /etc/systemd/system/tolva.service.d/options.conf
ct rm -rf /srv/tolva-plans
ct systemctl daemon-reload
ct systemctl restart tolva.service

# --- log rotation at 100 MB, before its week is over -----------------------------------------
ct logrotate -f /etc/logrotate.d/tolva  # rotated today: the week starts again
ct sh -c 'printf "a small log\r\n" >>/var/lib/tolva/Tolva.log'
ct logrotate /etc/logrotate.d/tolva
ct test -f /var/lib/tolva/Tolva.log && ok "a small log in its first week is not rotated" ||
    fail "logrotate rotated a small log before its week was over"
ct truncate -s 101M /var/lib/tolva/Tolva.log
ct rm -f /var/lib/tolva/Tolva.log.1.gz
ct logrotate /etc/logrotate.d/tolva
if ! ct test -e /var/lib/tolva/Tolva.log && ct test -f /var/lib/tolva/Tolva.log.1.gz; then
    ok "a log over 100 MB is rotated before its week is over"
else
    fail "a log over 100 MB: $(ct ls -l /var/lib/tolva/ | tr '\n' '|')"
fi

# --- the socket's service: a network of its own, host names from /etc/hosts only ------------
ct systemctl disable --now tolva.service >/dev/null 2>&1
dropin tolva-activated.service lookups '[Service]\nExecStart=\nExecStart=/usr/bin/tolvad --lookup 1\n'
ct systemctl start tolva.socket
check_finger "tolva.socket with --lookup 1: finger joe@127.0.0.1" joe@127.0.0.1 "Joe is out today."
if wait_for 5 is_active tolva-activated.service; then
    pid=$(main_pid tolva-activated.service)
    if [ "$(ct readlink /proc/"$pid"/ns/net)" != "$(ct readlink /proc/1/ns/net)" ] &&
        [ "$(ct readlink /proc/"$pid"/ns/ipc)" != "$(ct readlink /proc/1/ns/ipc)" ]; then
        ok "tolva-activated.service has a network and an IPC namespace of its own"
    else
        fail "tolva-activated.service shares the network or IPC namespace of PID 1"
    fi
    families=$(prop tolva-activated.service RestrictAddressFamilies)
    [ "$families" = AF_UNIX ] && ok "tolva-activated.service RestrictAddressFamilies=$families" ||
        fail "tolva-activated.service RestrictAddressFamilies=$families"
    log_has() { log_text | grep -qF "$1"; }
    if wait_for 5 log_has "*IP [127.0.0.1] = localhost"; then
        ok "tolva-activated.service looks 127.0.0.1 up in /etc/hosts: localhost"
    else
        fail "tolva-activated.service lookup: $(log_text | grep -F '*IP [\|Lookup' | tail -n 2 | tr '\n' '|')"
    fi
    check_score tolva-activated.service
else
    fail "tolva-activated.service is not active after a query: $(state_of tolva-activated.service)"
fi
ct systemctl stop tolva.socket tolva-activated.service
undrop tolva-activated.service lookups
ct systemctl enable tolva.service >/dev/null 2>&1

# --- README's recipe for another directory, run as written, with libnss-systemd -------------
# While the service runs its dynamic user is the tolva that NSS finds: the recipe stops it
# first, then makes the static user and gives it the directory.
ct dpkg -s libnss-systemd >/dev/null 2>&1 && ok "libnss-systemd is installed" ||
    fail "libnss-systemd is not installed in the container"
ct systemctl start tolva.service
wait_for 10 is_active tolva.service || fail "tolva.service does not start before the recipe"
ct getent passwd tolva >/dev/null && ok "the running service's dynamic user is tolva to NSS" ||
    fail "getent passwd tolva finds no user while the service runs"
if run_readme "another directory" "Stop the service first:" && wait_for 10 is_active tolva.service; then
    static_uid=$(ct awk -F: '$1 == "tolva" { print $3 }' /etc/passwd)
    uid=$(ct awk '/^Uid:/ { print $2 }' "/proc/$(main_pid tolva.service)/status")
    if [ -n "$static_uid" ] && [ "$uid" = "$static_uid" ]; then
        ok "after the recipe tolva.service runs as the static user tolva (uid $uid)"
    else
        fail "after the recipe tolva.service runs as uid '$uid', the static tolva is '$static_uid'"
    fi
    check_finger "after the recipe: served from /srv/tolva/Finger.dat" joe@127.0.0.1 "Joe is out today."
    ct grep -q "Finger Server Started" /srv/tolva/Tolva.log && ok "after the recipe: /srv/tolva/Tolva.log written" ||
        fail "after the recipe: no /srv/tolva/Tolva.log"
    ct grep -q '^/srv/tolva/Tolva.log {' /etc/logrotate.d/tolva && ok "after the recipe: logrotate names /srv/tolva/Tolva.log" ||
        fail "after the recipe: /etc/logrotate.d/tolva does not name /srv/tolva/Tolva.log"
else
    fail "after the recipe: tolva.service $(state_of tolva.service): $(run_lines tolva.service | tail -n 3 | tr '\n' '|')"
fi
ct systemctl stop tolva.service
ct rm -rf /etc/systemd/system/tolva.service.d /srv/tolva
ct userdel tolva
ct systemctl daemon-reload

# --- home plans on a shared host: the drop-in of README and tolva(1) -----------------------
# An account of the container opts in as README says (its home passable, its files readable
# by others); then it hides with .nofinger, its plan becomes its own alone, and its plan is a
# link to /etc/shadow: each of those is the unknown name's reply.
put_finger_dat "$finger_dat"
ct useradd --create-home --comment 'Alice Liddell,Room 101,,' --shell /bin/sh alice
as_alice() {
    ct runuser -u alice -- sh -c "umask 022 && cd /home/alice && $1"
}
as_alice "chmod o+x . && printf 'Down the rabbit hole.\\n' >.plan && chmod o+r .plan &&
    printf 'Surveying the looking-glass country\\n' >.project && printf 'she/her\\n' >.pronouns"
ct mkdir -p /etc/systemd/system/tolva.service.d
printf '[Service]\nProtectHome=read-only\nExecStart=\nExecStart=/usr/bin/tolvad --listen :: --home-plans\n' |
    ct sh -c 'cat >/etc/systemd/system/tolva.service.d/options.conf'
ct systemctl daemon-reload
if ct systemctl restart tolva.service && wait_for 5 is_active tolva.service; then
    for text in "Login: alice                            Name: Alice Liddell" \
        "Pronouns: she/her" "Project: Surveying the looking-glass country" "Plan:" \
        "Down the rabbit hole."; do
        check_finger "home plans: finger alice@127.0.0.1 has '$text'" alice@127.0.0.1 "$text"
    done
    home_line="Home plans are on for uids 1000 to 60000 (from /etc/login.defs)"
    home_pid=$(main_pid tolva.service)
    home_line_told() {  # by this run's process
        ct journalctl -u tolva.service --no-pager -o cat _PID="$home_pid" | grep -qxF "$home_line"
    }
    wait_for 5 home_line_told && ok "home plans: the journal says: $home_line" ||
        fail "home plans: the journal does not say: $home_line"
    as_alice "touch .nofinger"
    check_finger "home plans: with ~/.nofinger, the unknown name's reply" alice@127.0.0.1 "Nobody here."
    as_alice "rm .nofinger && chmod 0600 .plan"
    check_finger "home plans: a 0600 ~/.plan, the unknown name's reply" alice@127.0.0.1 "Nobody here."
    as_alice "chmod 0644 .plan"
    check_finger "home plans: readable again, served again" alice@127.0.0.1 "Down the rabbit hole."
    as_alice "rm .plan && ln -s /etc/shadow .plan"
    check_finger "home plans: ~/.plan -> /etc/shadow, the unknown name's reply" alice@127.0.0.1 "Nobody here."
    if finger_has alice@127.0.0.1 "root:"; then
        fail "home plans: /etc/shadow was sent"
    fi
else
    fail "home plans: tolva.service $(state_of tolva.service): $(ct journalctl -u tolva.service --no-pager -n 5 | tr '\n' '|')"
fi
ct systemctl stop tolva.service
ct rm -rf /etc/systemd/system/tolva.service.d
ct userdel --remove alice 2>/dev/null
ct systemctl daemon-reload

# --- purge leaves nothing ---------------------------------------------------------------
ct systemctl start tolva.service
ct dpkg -P tolva-server >"$work/purge2.log" 2>&1 && ok "dpkg -P tolva-server (again)" || fail "dpkg -P: $(cat "$work/purge2.log")"
left=$(ct sh -c 'ls -d /var/lib/tolva /var/lib/private/tolva /run/tolva /run/tolva-activated \
    /etc/logrotate.d/tolva /usr/share/tolva /usr/share/doc/tolva-server /usr/bin/tolvad \
    /etc/systemd/system/*/tolva* /lib/systemd/system/tolva* 2>/dev/null; pgrep -x tolvad')
[ -z "$left" ] && ok "purge leaves nothing of tolva" || fail "purge left: $(printf '%s' "$left" | tr '\n' ' ')"

# === Upgrading from the single package tolva 3.0.0 ==========================================
# Each case starts from nothing installed: the single package, enabled and serving the
# administrator's Finger.dat (and, where said, a drop-in and an edited rotation), then the
# upgrade as an administrator makes it with apt, offline from the local packages.
apt_install() {  # log deb...
    local log=$1
    shift
    ct env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$@" \
        </dev/null >"$log" 2>&1
}
package_state() {  # package: "Status Version", or "absent"
    ct dpkg-query -W -f='${Status} ${Version}' "$1" 2>/dev/null || echo absent
}
comm_of() {  # unit
    ct cat "/proc/$(main_pid "$1")/comm" 2>/dev/null
}
cmdline_of() {  # unit
    ct sh -c "tr '\\0' ' ' </proc/$(main_pid "$1")/cmdline" 2>/dev/null | sed 's/ $//'
}
install_single() {  # what
    if ct dpkg -i /mnt/tolva/tolva-3.0.0.deb </dev/null >"$work/single.log" 2>&1 &&
        wait_for 10 is_active tolva.service; then
        put_finger_dat "$finger_dat"
        ct systemctl restart tolva.service
        wait_for 10 is_active tolva.service
        check_finger "$1: the single package 3.0.0 serves the administrator's Finger.dat" \
            joe@127.0.0.1 "Joe is out today."
    else
        fail "$1: the single package 3.0.0: $(state_of tolva.service): $(tail -n 5 "$work/single.log" | tr '\n' '|')"
    fi
}
purge_all() {
    ct systemctl stop tolva.socket tolva-activated.service tolva.service 2>/dev/null
    ct dpkg -P tolva-server tolva </dev/null >/dev/null 2>&1
    ct rm -rf /etc/systemd/system/tolva.service.d /etc/systemd/system/tolva-activated.service.d
    ct systemctl daemon-reload
    ct systemctl reset-failed tolva.service tolva.socket tolva-activated.service 2>/dev/null
    if [ -n "$(ct sh -c 'ls -d /var/lib/private/tolva /etc/logrotate.d/tolva /usr/bin/tolva* 2>/dev/null')" ]; then
        fail "purging both packages left: $(ct sh -c 'ls -d /var/lib/private/tolva /etc/logrotate.d/tolva /usr/bin/tolva* 2>/dev/null' | tr '\n' ' ')"
    fi
}
kept_data() {  # what: the administrator's Finger.dat served, the single package's records in Tolva.log
    check_finger "$1: the administrator's Finger.dat is served" joe@127.0.0.1 "Joe is out today."
    local starts
    starts=$(count_of "$(log_text)" "Start Session")
    [ "$starts" -ge 3 ] && ok "$1: Tolva.log kept the single package's runs ($starts start records)" ||
        fail "$1: Tolva.log has $starts start records"
}

if [ -z "$single" ]; then
    echo "skip: the upgrades from the single package 3.0.0 ($single_why)"
else
    # --- to both packages, with a drop-in of that time and an edited rotation ------------------
    what="upgrade to both"
    install_single "$what"
    dropin tolva.service options '[Service]\nExecStart=\nExecStart=/usr/bin/tolva --headless --listen :: --sessions 64\n'
    ct systemctl restart tolva.service
    wait_for 10 is_active tolva.service
    ct sed -i 's/^\trotate 12$/\trotate 30/' /etc/logrotate.d/tolva
    pid_before=$(main_pid tolva.service)
    if apt_install "$work/upgrade-both.log" /mnt/tolva/tolva-server.deb /mnt/tolva/tolva.deb; then
        ok "$what: apt-get install tolva-server tolva over tolva 3.0.0"
    else
        fail "$what: apt-get install: $(tail -n 8 "$work/upgrade-both.log" | tr '\n' '|')"
    fi
    for package in tolva tolva-server; do
        state=$(package_state "$package")
        [ "$state" = "install ok installed $(dpkg-deb -f "$deb" Version)" ] && ok "$what: $package $state" ||
            fail "$what: $package is '$state'"
    done
    if [ "$(ct systemctl is-enabled tolva.service)" = enabled ] && wait_for 10 is_active tolva.service &&
        [ "$(main_pid tolva.service)" != "$pid_before" ]; then
        ok "$what: tolva.service still enabled, restarted (pid $pid_before -> $(main_pid tolva.service))"
    else
        fail "$what: tolva.service $(ct systemctl is-enabled tolva.service), $(state_of tolva.service), pid $(main_pid tolva.service) (was $pid_before)"
    fi
    [ "$(cmdline_of tolva.service)" = "/usr/bin/tolva --headless --listen :: --sessions 64" ] &&
        ok "$what: the drop-in of that time is kept and runs: $(cmdline_of tolva.service)" ||
        fail "$what: the service runs '$(cmdline_of tolva.service)'"
    notice="tolva-server: /etc/systemd/system/tolva.service.d/options.conf runs /usr/bin/tolva, the desktop program of the package tolva: the service's program is /usr/bin/tolvad, with the same options (--headless is not needed)"
    grep -qF "$notice" "$work/upgrade-both.log" && ok "$what: installing names the drop-in: $notice" ||
        fail "$what: installing does not name the drop-in: $(grep -F tolva-server: "$work/upgrade-both.log")"
    kept_data "$what"
    owner=$(ct dpkg -S /etc/logrotate.d/tolva 2>&1)
    if [ "$owner" = "tolva-server: /etc/logrotate.d/tolva" ] &&
        ct grep -qx '	rotate 30' /etc/logrotate.d/tolva &&
        ct dpkg-query -W -f='${Conffiles}' tolva-server | grep -q '^ /etc/logrotate.d/tolva ' &&
        ! ct sh -c 'ls /etc/logrotate.d/tolva.dpkg-* 2>/dev/null | grep -q .'; then
        ok "$what: /etc/logrotate.d/tolva is tolva-server's conffile now, the administrator's edit kept"
    else
        fail "$what: /etc/logrotate.d/tolva: $owner; $(ct grep rotate /etc/logrotate.d/tolva); $(ct ls /etc/logrotate.d/ | tr '\n' ' ')"
    fi
    caps=$(ct getcap /usr/bin/tolva 2>&1)
    case $caps in
        *cap_net_bind_service=ep*) ok "$what: /usr/bin/tolva has the bind capability ($caps)" ;;
        *) fail "$what: getcap /usr/bin/tolva: '$caps'" ;;
    esac
    # The drop-in mended as installing said: the service runs tolvad with its options.
    dropin tolva.service options '[Service]\nExecStart=\nExecStart=/usr/bin/tolvad --listen :: --sessions 64\n'
    ct systemctl restart tolva.service
    if wait_for 10 is_active tolva.service && [ "$(comm_of tolva.service)" = tolvad ] &&
        [ "$(cmdline_of tolva.service)" = "/usr/bin/tolvad --listen :: --sessions 64" ]; then
        ok "$what: with the drop-in naming tolvad, the service runs $(cmdline_of tolva.service)"
        check_finger "$what: tolvad serves the administrator's Finger.dat" joe@127.0.0.1 "Joe is out today."
    else
        fail "$what: with the drop-in naming tolvad: $(state_of tolva.service), '$(cmdline_of tolva.service)'"
    fi
    purge_all

    # --- to both packages, serving through tolva.socket ----------------------------------------
    what="upgrade to both, socket mode"
    install_single "$what"
    ct systemctl disable --now tolva.service >/dev/null 2>&1
    ct systemctl enable --now tolva.socket >/dev/null 2>&1
    check_finger "$what: the single package serves through tolva.socket" joe@127.0.0.1 "Joe is out today."
    apt_install "$work/upgrade-socket.log" /mnt/tolva/tolva-server.deb /mnt/tolva/tolva.deb ||
        fail "$what: apt-get install: $(tail -n 8 "$work/upgrade-socket.log" | tr '\n' '|')"
    socket_state="$(ct systemctl is-enabled tolva.socket 2>&1), $(prop tolva.socket ActiveState)"
    service_state="$(ct systemctl is-enabled tolva.service 2>&1), $(prop tolva.service ActiveState)"
    [ "$socket_state" = "enabled, active" ] && [ "$service_state" = "disabled, inactive" ] &&
        ok "$what: tolva.socket still enabled and listening, tolva.service still disabled" ||
        fail "$what: tolva.socket $socket_state, tolva.service $service_state"
    check_finger "$what: served through tolva.socket after the upgrade" joe@127.0.0.1 "Joe is out today."
    if wait_for 5 is_active tolva-activated.service && [ "$(comm_of tolva-activated.service)" = tolvad ]; then
        ok "$what: tolva-activated.service runs tolvad"
    else
        fail "$what: tolva-activated.service $(state_of tolva-activated.service), runs '$(comm_of tolva-activated.service)'"
    fi
    kept_data "$what"
    purge_all

    # --- to the server alone: apt takes the single package away ---------------------------------
    what="upgrade to tolva-server alone"
    install_single "$what"
    dropin tolva.service environment '[Service]\nEnvironment=TOLVA_KEPT=1\n'
    ct systemctl restart tolva.service
    wait_for 10 is_active tolva.service
    apt_install "$work/upgrade-server.log" /mnt/tolva/tolva-server.deb ||
        fail "$what: apt-get install: $(tail -n 8 "$work/upgrade-server.log" | tr '\n' '|')"
    state=$(package_state tolva)
    case $state in
        absent | "unknown ok not-installed"* | "deinstall ok config-files"*) ok "$what: tolva is taken away ($state)" ;;
        *) fail "$what: tolva is '$state'" ;;
    esac
    if [ "$(ct systemctl is-enabled tolva.service)" = enabled ] && wait_for 10 is_active tolva.service &&
        [ "$(comm_of tolva.service)" = tolvad ]; then
        ok "$what: tolva.service enabled and running tolvad"
    else
        fail "$what: tolva.service $(ct systemctl is-enabled tolva.service), $(state_of tolva.service), runs '$(comm_of tolva.service)'"
    fi
    case " $(prop tolva.service Environment) " in
        *" TOLVA_KEPT=1 "*) ok "$what: the administrator's drop-in is kept" ;;
        *) fail "$what: the drop-in's environment is gone: $(prop tolva.service Environment)" ;;
    esac
    kept_data "$what"
    # apt took the single package away, and dpkg keeps it removed but not purged: its purge
    # would delete the service's state. Installing says so, and what to do; done as it says,
    # the purge leaves the state, the conffile and the unit alone.
    state=$(package_state tolva)
    if [ "${state% *}" = "deinstall ok config-files" ]; then
        warning="tolva-server: the single package tolva 3.0.0 is removed but not purged, and purging it (dpkg --purge tolva) deletes /var/lib/tolva, this service's Finger.dat and Tolva.log: install the package tolva 3.0.0-1 (or later) first, which purges harmlessly, or leave it as it is"
        grep -qF "$warning" "$work/upgrade-server.log" && ok "$what: installing warns: $warning" ||
            fail "$what: installing does not warn of the single package's purge: $(grep -F tolva-server: "$work/upgrade-server.log")"
        apt_install "$work/upgrade-server-desktop.log" /mnt/tolva/tolva.deb ||
            fail "$what: apt-get install tolva: $(tail -n 8 "$work/upgrade-server-desktop.log" | tr '\n' '|')"
    fi
    ct dpkg -P tolva </dev/null >"$work/purge-single.log" 2>&1
    if ct test -f /var/lib/private/tolva/Finger.dat && is_active tolva.service &&
        ct test -f /etc/logrotate.d/tolva && ct test -f /usr/lib/systemd/system/tolva.service; then
        ok "$what: then dpkg -P tolva leaves the service's state, conffile and unit alone"
    else
        fail "$what: after dpkg -P tolva: $(ct ls -la /var/lib/private/tolva 2>&1 | tr '\n' '|') $(state_of tolva.service)"
    fi
    check_finger "$what: served after dpkg -P tolva" joe@127.0.0.1 "Joe is out today."
    purge_all

    # --- to the desktop program alone: the service it had stops, tolva-server brings it back ----
    what="upgrade to tolva alone"
    install_single "$what"
    apt_install "$work/upgrade-desktop.log" /mnt/tolva/tolva.deb ||
        fail "$what: apt-get install: $(tail -n 8 "$work/upgrade-desktop.log" | tr '\n' '|')"
    stopped="tolva: the finger service (tolva.service, tolva.socket) is in the package tolva-server now, and has stopped: install tolva-server to serve again (its Finger.dat, Tolva.log, drop-ins and enablement are kept)"
    if ! is_active tolva.service && ! port_taken && grep -qF "$stopped" "$work/upgrade-desktop.log"; then
        ok "$what: the service stopped and port 79 is free; installing says: $stopped"
    else
        fail "$what: tolva.service $(state_of tolva.service), port 79 $(ct ss -Hltn 'sport = :79'), installing said: $(grep -F 'tolva:' "$work/upgrade-desktop.log")"
    fi
    ct test -f /var/lib/private/tolva/Finger.dat && ct test -L /etc/systemd/system/multi-user.target.wants/tolva.service &&
        ok "$what: the state directory and the enablement stay" ||
        fail "$what: $(ct ls -la /var/lib/private/tolva /etc/systemd/system/multi-user.target.wants 2>&1 | tr '\n' '|')"
    apt_install "$work/upgrade-desktop-server.log" /mnt/tolva/tolva-server.deb ||
        fail "$what: then tolva-server: $(tail -n 8 "$work/upgrade-desktop-server.log" | tr '\n' '|')"
    if [ "$(ct systemctl is-enabled tolva.service)" = enabled ] && wait_for 10 is_active tolva.service &&
        [ "$(comm_of tolva.service)" = tolvad ]; then
        ok "$what, then tolva-server: tolva.service enabled and running tolvad"
    else
        fail "$what, then tolva-server: tolva.service $(ct systemctl is-enabled tolva.service), $(state_of tolva.service)"
    fi
    kept_data "$what, then tolva-server"
    purge_all
fi

echo "live: $failures failed"
if [ "$failures" -ne 0 ]; then
    echo "--- journal of the container"
    ct journalctl -b --no-pager -n 60 2>/dev/null
    exit 1
fi
echo "all live systemd checks passed"
