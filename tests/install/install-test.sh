#!/bin/sh
# Installs the build into a staging root and packages it, then checks what lands where:
# both programs, the desktop entry, icons, manual pages, systemd units, log rotation,
# copyrights and sample Finger.dat, and the two .debs (tolva, the desktop program; tolva-server,
# the service): their contents, dependencies, maintainer scripts and lintian.
# Usage: install-test.sh CMAKE CPACK BUILD_DIR SOURCE_DIR
set -eu
cmake=$1
cpack=$2
build=$(cd "$3" && pwd)
source=$(cd "$4" && pwd)

work=$(mktemp -d /tmp/tolva-install-XXXXXX)
trap 'rm -rf "$work"' EXIT
stage=$work/stage
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
ok() {
    echo "ok: $*"
}
# Runs a command quietly; its output is shown only when it fails.
check() {
    what=$1
    shift
    if out=$("$@" 2>&1); then
        ok "$what"
    else
        fail "$what"
        printf '%s\n' "$out"
    fi
}

# --- cmake --install into a staging root -------------------------------------------------
if ! DESTDIR=$stage "$cmake" --install "$build" --prefix /usr >"$work/install.log" 2>&1; then
    cat "$work/install.log"
    echo "FAIL: cmake --install"
    exit 1
fi
ok "cmake --install"

root=$stage/usr
for f in bin/tolva bin/tolvad share/applications/tolva.desktop share/man/man1/tolva.1.gz \
    share/man/man1/tolvad.1.gz lib/systemd/system/tolva.service lib/systemd/system/tolva.socket \
    lib/systemd/system/tolva-activated.service share/doc/tolva-server/Finger.dat \
    share/doc/tolva/copyright share/doc/tolva/changelog.Debian.gz \
    share/doc/tolva-server/copyright share/doc/tolva-server/changelog.Debian.gz \
    share/tolva/Finger.dat share/tolva/help/tolva.html; do
    check "installed /usr/$f" test -f "$root/$f"
done
check "installed /etc/logrotate.d/tolva" test -f "$stage/etc/logrotate.d/tolva"

# The programs run from where they were installed.
for program in tolva tolvad; do
    version=$("$root/bin/$program" --version 2>&1 || true)
    case $version in
        "$program "[0-9]*) ok "$program --version: $version" ;;
        *) fail "$program --version printed: $version" ;;
    esac
done

# The README and the manual page show the options --help prints.
usage=$("$root/bin/tolva" --help | head -1)
readme_usage=$(grep -m1 '^    tolva \[' "$source/README.md" | sed 's/^    //')
if [ "$usage" = "Usage: $readme_usage" ]; then
    ok "README usage line is --help's"
else
    fail "README usage line '$readme_usage' is not --help's '$usage'"
fi
# The rendered page without its overstruck bold.
man_text=$(mandoc -T ascii "$source/packaging/tolva.1" | sed "s/.$(printf '\b')//g")
for option in $("$root/bin/tolva" --help | grep -o '^  --[a-z-]*'); do
    check "README table row for $option" grep -q "^| \`$option" "$source/README.md"
    if printf '%s\n' "$man_text" | grep -Eq "^ {5}$option( |\$)"; then
        ok "manual page entry for $option"
    else
        fail "no manual page entry for $option"
    fi
done

check "desktop-file-validate" desktop-file-validate "$root/share/applications/tolva.desktop"

# The icons: the scalable drawing, and the committed PNGs at their sizes, still what the
# drawings render.
check "scalable icon" cmp -s "$source/packaging/icons/tolva.svg" \
    "$root/share/icons/hicolor/scalable/apps/tolva.svg"
sh "$source/packaging/icons/make-icons.sh" "$work/icons" >/dev/null
for size in 16 32 48 64 128; do
    icon=$root/share/icons/hicolor/${size}x$size/apps/tolva.png
    if [ ! -f "$icon" ]; then
        fail "missing icon ${size}x$size"
        continue
    fi
    got=$(identify -format '%wx%h %#' "$icon")
    want=$(identify -format '%wx%h %#' "$work/icons/tolva-$size.png")
    if [ "$got" = "$want" ]; then
        ok "icon ${size}x$size"
    else
        fail "icon ${size}x$size is not what make-icons.sh renders from its drawing"
    fi
done

# The manual page: no lint warnings, installed as Debian ships pages (gzip without a name or
# time stamp inside, so the same page packs to the same bytes), and man renders it.
page=$root/share/man/man1/tolva.1.gz
lint=$(mandoc -T lint -W warning "$source/packaging/tolva.1" 2>&1) || true
if [ -z "$lint" ]; then ok "mandoc -T lint"; else fail "mandoc -T lint: $lint"; fi
check "manual page is packaging/tolva.1 compressed" sh -c "gzip -dc '$page' | cmp - '$source/packaging/tolva.1'"
check "manual page compressed with -n" sh -c "gzip -9 -n -c '$source/packaging/tolva.1' | cmp - '$page'"
if MANPAGER=cat MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q "tolva.*finger server"; then
    ok "man -l"
else
    fail "man -l does not render the NAME line"
fi

check "sample Finger.dat is samples/Finger.dat" \
    cmp "$root/share/doc/tolva-server/Finger.dat" "$source/samples/Finger.dat"
check "tolvad's manual page is the manual page of both programs" sh -c \
    "gzip -dc '$root/share/man/man1/tolvad.1.gz' | cmp - '$source/packaging/tolva.1' ||
     gzip -dc '$root/share/man/man1/tolvad.1.gz' | cmp - '$source/packaging/tolvad.1'"

# The unit names the installed binary and the service settings it depends on.
unit=$root/lib/systemd/system/tolva.service
for line in "Type=notify" "ExecStart=/usr/bin/tolvad --listen ::" \
    "ExecReload=/bin/kill -HUP \$MAINPID" "WorkingDirectory=/var/lib/tolva" \
    "StateDirectory=tolva" "AmbientCapabilities=CAP_NET_BIND_SERVICE" \
    "CapabilityBoundingSet=CAP_NET_BIND_SERVICE" "NoNewPrivileges=yes" \
    "ProtectSystem=strict" "KillSignal=SIGTERM" "Restart=on-failure" \
    "RestartPreventExitStatus=1 2 200 203 226" "RuntimeDirectory=tolva" "Environment=XDG_RUNTIME_DIR=/run/tolva" \
    "SystemCallFilter=@system-service" "UMask=0077"; do
    check "unit: $line" grep -qxF "$line" "$unit"
done
check "unit: no placeholder left" sh -c "! grep -q '@[A-Z_]*@' '$unit'"
# The socket unit holds port 79 for both families; the service it starts has no capability.
socket_unit=$root/lib/systemd/system/tolva.socket
for line in "ListenStream=79" "BindIPv6Only=both" "Service=tolva-activated.service"; do
    check "socket unit: $line" grep -qx "$line" "$socket_unit"
done
activated=$root/lib/systemd/system/tolva-activated.service
for line in "ExecStart=/usr/bin/tolvad" "ExecReload=/bin/kill -HUP \$MAINPID" \
    "Requires=tolva.socket" "CapabilityBoundingSet=" "AmbientCapabilities=" \
    "DynamicUser=yes" "User=tolva" "WorkingDirectory=/var/lib/tolva" \
    "RestartPreventExitStatus=1 2 200 203 226" "PrivateNetwork=yes" "PrivateIPC=yes"; do
    check "activated unit: $line" grep -qx "$line" "$activated"
done
# The shared confinement's address families, then its own: the local socket alone.
families=$(sed -n 's/^RestrictAddressFamilies=//p' "$activated" | tr '\n' '|')
[ "$families" = "AF_INET AF_INET6 AF_UNIX||AF_UNIX|" ] && ok "activated unit: RestrictAddressFamilies reset to AF_UNIX" ||
    fail "activated unit: RestrictAddressFamilies lines '$families'"
if ! command -v systemd-analyze >/dev/null 2>&1; then
    echo "skip: systemd-analyze verify (systemd-analyze is not installed)"
else
    # verify wants ExecStart's binary on this system: point it at the staged one.
    mkdir -p "$work/unit"
    for u in tolva.service tolva-activated.service tolva.socket; do
        sed "s|^\(Exec[A-Za-z]*\)=/usr/bin/tolva|\1=$root/bin/tolva|" \
            "$root/lib/systemd/system/$u" >"$work/unit/$u"
    done
    verify=$(systemd-analyze verify --man=no "$work/unit/tolva.service" \
        "$work/unit/tolva.socket" "$work/unit/tolva-activated.service" 2>&1) && vrc=0 || vrc=$?
    if [ "$vrc" -eq 0 ] && [ -z "$verify" ]; then
        ok "systemd-analyze verify"
    elif printf '%s' "$verify" | grep -q "sysinit.target not found"; then
        echo "skip: systemd-analyze verify (this system has no systemd units to verify against)"
    else
        fail "systemd-analyze verify"
        printf '%s\n' "$verify"
    fi
fi
# Every service unit is confined to an exposure of 2.0 at most (the lower the tighter).
if systemd-analyze security --help 2>/dev/null | grep -q -- --offline; then
    for service in "$root"/lib/systemd/system/*.service; do
        name=$(basename "$service")
        score=$(systemd-analyze security --offline=true --no-pager "$service" 2>&1 |
            sed -n "s/.*Overall exposure level for $name: \([0-9.]*\).*/\1/p")
        if [ -n "$score" ] && awk "BEGIN { exit !($score <= 2.0) }"; then
            ok "systemd-analyze security $name: $score"
        else
            fail "systemd-analyze security $name: ${score:-no score} (at most 2.0)"
        fi
    done
else
    echo "skip: systemd-analyze security --offline (this systemd-analyze has no --offline)"
fi
# The log's rotation names the service's log and parses (logrotate's debug mode changes
# nothing).
check "logrotate snippet names /var/lib/tolva/Tolva.log" \
    grep -q "^/var/lib/tolva/Tolva.log {" "$stage/etc/logrotate.d/tolva"
check "logrotate snippet: weekly, or over 100 MB" sh -c \
    "grep -qx '	weekly' '$stage/etc/logrotate.d/tolva' && grep -qx '	maxsize 100M' '$stage/etc/logrotate.d/tolva'"
if command -v logrotate >/dev/null 2>&1; then
    check "logrotate -d accepts the snippet" logrotate -d "$stage/etc/logrotate.d/tolva"
else
    echo "skip: logrotate -d (logrotate is not installed)"
fi
# Enabling the unit links it into multi-user.target (done offline, on the staged root).
if command -v systemctl >/dev/null 2>&1; then
    systemctl --root="$stage" enable tolva.service >/dev/null 2>&1 || true
    check "systemctl enable tolva.service" \
        test -L "$stage/etc/systemd/system/multi-user.target.wants/tolva.service"
    systemctl --root="$stage" enable tolva.socket >/dev/null 2>&1 || true
    check "systemctl enable tolva.socket" \
        test -L "$stage/etc/systemd/system/sockets.target.wants/tolva.socket"
else
    echo "skip: systemctl enable (systemctl is not installed)"
fi

# The bind capability can be given to the installed binary (needs root and a file system
# with extended attributes).
if command -v setcap >/dev/null 2>&1 && setcap cap_net_bind_service=+ep "$root/bin/tolva" 2>/dev/null; then
    caps=$(getcap "$root/bin/tolva")
    case $caps in
        *cap_net_bind_service=ep*) ok "setcap cap_net_bind_service=+ep" ;;
        *) fail "getcap shows: $caps" ;;
    esac
else
    echo "skip: setcap (not permitted here)"
fi

# --- cpack -G DEB: two packages from this one build -------------------------------------
if ! (cd "$work" && "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg") \
    >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    echo "FAIL: cpack -G DEB"
    exit 1
fi
ok "cpack -G DEB"
deb=$(ls "$work"/pkg/tolva_*.deb)
server_deb=$(ls "$work"/pkg/tolva-server_*.deb)
has_dependency() {  # depends lib
    case ", $1" in
        *", $2 "* | *", $2,"* | *", $2") return 0 ;;
    esac
    return 1
}
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libqt6core6 libqt6gui6 libqt6widgets6 libcanberra0 libcap2-bin; do
    has_dependency "$depends" "$lib" && ok "tolva depends on $lib" ||
        fail "tolva does not depend on $lib: $depends"
done
# The server's are the libraries tolvad links, and no desktop library.
server_depends=$(dpkg-deb -f "$server_deb" Depends)
for lib in libc6 libqt6core6 libc-ares2 libstdc++6; do
    has_dependency "$server_depends" "$lib" && ok "tolva-server depends on $lib" ||
        fail "tolva-server does not depend on $lib: $server_depends"
done
for lib in libqt6gui6 libqt6widgets6 libcanberra0 libx11-6 libxcb1 libcap2-bin tolva; do
    has_dependency "$server_depends" "$lib" && fail "tolva-server depends on $lib: $server_depends" ||
        ok "tolva-server does not depend on $lib"
done
# It takes the service's files over from the single package of 3.0.0, whose version its own
# sorts above; the desktop package pulls no service in.
version=$(dpkg-deb -f "$deb" Version)
[ "$(dpkg-deb -f "$server_deb" Version)" = "$version" ] && ok "both packages are version $version" ||
    fail "tolva is $version, tolva-server $(dpkg-deb -f "$server_deb" Version)"
dpkg --compare-versions "$version" gt 3.0.0 && ok "version $version sorts above 3.0.0" ||
    fail "version $version does not sort above the single package's 3.0.0"
for field in Breaks Replaces; do
    value=$(dpkg-deb -f "$server_deb" "$field")
    [ "$value" = "tolva (<< $version)" ] && ok "tolva-server $field: $value" ||
        fail "tolva-server $field: '$value' (not 'tolva (<< $version)')"
done
case ", $depends, $(dpkg-deb -f "$deb" Recommends)," in
    *"tolva-server"*) fail "tolva depends on or recommends tolva-server" ;;
    *) ok "tolva neither depends on nor recommends tolva-server" ;;
esac
# apt would install them here with the dependencies resolved (simulated: nothing changes).
simulated=$(apt-get -s install "$deb" "$server_deb" 2>&1) || true
case $simulated in
    *"Inst tolva "*"Inst tolva-server "* | *"Inst tolva-server "*"Inst tolva "*)
        ok "apt-get install $(basename "$deb") $(basename "$server_deb") (simulated)" ;;
    *) fail "apt-get install both (simulated): $simulated" ;;
esac
for name in tolva tolva-server; do
    check "README names the package ${name}_${version}" grep -q "${name}_${version}_" "$source/README.md"
done
dpkg-deb -x "$deb" "$work/deb"
dpkg-deb -x "$server_deb" "$work/server-deb"
for f in bin/tolva share/applications/tolva.desktop share/man/man1/tolva.1.gz \
    share/doc/tolva/copyright share/doc/tolva/changelog.Debian.gz share/tolva/help/tolva.html \
    share/icons/hicolor/16x16/apps/tolva.png share/icons/hicolor/128x128/apps/tolva.png; do
    check "tolva holds /usr/$f" test -f "$work/deb/usr/$f"
done
for f in bin/tolvad share/man/man1/tolvad.1.gz lib/systemd/system/tolva.service \
    lib/systemd/system/tolva.socket lib/systemd/system/tolva-activated.service \
    share/doc/tolva-server/Finger.dat share/doc/tolva-server/copyright \
    share/doc/tolva-server/changelog.Debian.gz; do
    check "tolva-server holds /usr/$f" test -f "$work/server-deb/usr/$f"
done
check "tolva-server holds /etc/logrotate.d/tolva" test -f "$work/server-deb/etc/logrotate.d/tolva"
# Each part in one package only: no service in the desktop's, no window in the server's.
check "tolva holds no unit, no log rotation, no tolvad" sh -c \
    "! ls '$work/deb/usr/lib/systemd' '$work/deb/etc' '$work/deb/usr/bin/tolvad' 2>/dev/null | grep -q ."
check "tolva-server holds no tolva, no menu entry, no icon" sh -c \
    "! ls '$work/server-deb/usr/bin/tolva' '$work/server-deb/usr/share/applications' \
        '$work/server-deb/usr/share/icons' 2>/dev/null | grep -q ."
check "tolva-server's unit runs /usr/bin/tolvad" \
    grep -qx "ExecStart=/usr/bin/tolvad --listen ::" "$work/server-deb/usr/lib/systemd/system/tolva.service"
# The maintainer scripts, executable, and the rotation snippet kept as a conffile.
dpkg-deb -e "$server_deb" "$work/control"
dpkg-deb -e "$deb" "$work/desktop-control"
for script in postinst prerm postrm; do
    check "tolva-server has an executable $script" test -x "$work/control/$script"
    check "tolva-server's $script is sh without errors" sh -n "$work/control/$script"
done
check "postinst enables and starts tolva.service" sh -c \
    "grep -q \"deb-systemd-helper enable 'tolva.service'\" '$work/control/postinst' &&
     grep -q 'deb-systemd-invoke \$_dh_action' '$work/control/postinst'"
check "postinst restarts a running tolva.service also on its first installation (the single package's)" \
    grep -q 'if \[ -n "\$2" \] || systemctl --quiet is-active tolva.service; then' "$work/control/postinst"
check "prerm stops tolva.service" grep -q "deb-systemd-invoke stop 'tolva.service'" "$work/control/prerm"
check "postrm purges tolva.service" grep -q "deb-systemd-helper purge 'tolva.service'" "$work/control/postrm"
# The socket is not enabled by the package, only started where it is enabled; an upgrade
# restarts a running socket-activated service, a removal stops both, a purge drops its links.
check "postinst does not enable tolva.socket by itself" sh -c \
    "grep -q \"deb-systemd-helper update-state 'tolva.socket'\" '$work/control/postinst' &&
     grep -q \"deb-systemd-helper debian-installed 'tolva.socket'\" '$work/control/postinst'"
check "postinst starts tolva.socket where it is enabled" \
    grep -q "deb-systemd-invoke start 'tolva.socket'" "$work/control/postinst"
check "postinst starts tolva.socket only where tolva.service is neither enabled nor running" sh -c \
    "grep -B2 \"deb-systemd-invoke start 'tolva.socket'\" '$work/control/postinst' |
         grep -q 'elif systemctl --quiet is-enabled tolva.socket'"
check "postinst try-restarts tolva-activated.service" \
    grep -q "deb-systemd-invoke try-restart 'tolva-activated.service'" "$work/control/postinst"
check "prerm stops tolva.socket and tolva-activated.service" \
    grep -q "deb-systemd-invoke stop 'tolva-activated.service' 'tolva.socket'" "$work/control/prerm"
check "postrm purges tolva.socket" grep -q "deb-systemd-helper purge 'tolva.socket'" "$work/control/postrm"
check "tolva-server holds the sample for the state directory, /usr/share/tolva/Finger.dat" \
    cmp "$source/samples/Finger.dat" "$work/server-deb/usr/share/tolva/Finger.dat"
check "postinst puts the sample in place only where there is none" sh -c \
    "grep -q '! -e /var/lib/private/tolva/Finger.dat' '$work/control/postinst' &&
     grep -q 'cp /usr/share/tolva/Finger.dat' '$work/control/postinst'"
# The desktop package: one script, which gives the program file the bind capability and
# enables, starts or purges no unit.
check "tolva has an executable postinst, sh without errors" sh -c \
    "test -x '$work/desktop-control/postinst' && sh -n '$work/desktop-control/postinst'"
check "tolva has no prerm, postrm or conffiles" sh -c \
    "! ls '$work/desktop-control/prerm' '$work/desktop-control/postrm' '$work/desktop-control/conffiles' 2>/dev/null | grep -q ."
check "tolva's postinst gives /usr/bin/tolva the bind capability" \
    grep -q 'setcap cap_net_bind_service=+ep "${DPKG_ROOT:-}/usr/bin/tolva"' "$work/desktop-control/postinst"
check "tolva's postinst enables and starts no unit" sh -c \
    "! grep -Eq 'deb-systemd-helper|deb-systemd-invoke (start|restart)|systemctl (enable|start)' '$work/desktop-control/postinst'"
recommends=$(dpkg-deb -f "$server_deb" Recommends)
case ", $recommends," in
    *", libnss-systemd,"*) ok "tolva-server recommends libnss-systemd ($recommends)" ;;
    *) fail "tolva-server recommends '$recommends', not libnss-systemd" ;;
esac
recommends=$(dpkg-deb -f "$deb" Recommends)
case ", $recommends," in
    *", sound-theme-freedesktop,"*) ok "tolva recommends sound-theme-freedesktop ($recommends)" ;;
    *) fail "tolva recommends '$recommends', not sound-theme-freedesktop" ;;
esac
for tree in deb/usr/share/doc/tolva server-deb/usr/share/doc/tolva-server; do
    check "$tree/copyright is machine-readable, License: Expat" sh -c \
        "head -n 1 '$work/$tree/copyright' |
             grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' &&
         grep -qx 'License: Expat' '$work/$tree/copyright'"
done
check "LICENSE at the root is MIT, The Tolva developers" sh -c \
    "head -n 1 '$source/LICENSE' | grep -qx 'MIT License' &&
     grep -q 'Copyright (c) .* The Tolva developers' '$source/LICENSE'"
for unit in tolva.service tolva-activated.service; do
    check "$unit checks Finger.dat before its SIGHUP" sh -c \
        "grep -A1 -x 'ExecReload=/usr/bin/tolvad --check' '$work/server-deb/usr/lib/systemd/system/$unit' |
             grep -qx 'ExecReload=/bin/kill -HUP \$MAINPID'"
done
check "conffiles lists /etc/logrotate.d/tolva" grep -qx /etc/logrotate.d/tolva "$work/control/conffiles"
# A sanitizer tree is packaged too, but without the hardening flags: it is not what ships.
sanitized=no
grep -q '^TOLVA_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null && sanitized=yes
if command -v lintian >/dev/null 2>&1; then
    # lintian leaves a mldbm-elf-* directory in TMPDIR behind: it gets one of ours.
    # -I: the hardening tags are informational ones.
    mkdir -p "$work/lintian-tmp"
    lint=$(TMPDIR=$work/lintian-tmp lintian -I --tag-display-limit 0 "$deb" "$server_deb" 2>&1 |
        grep -v "running with root privileges") || true
    errors=$(printf '%s\n' "$lint" | grep '^E: ') || true
    if [ -z "$errors" ]; then
        ok "lintian: no errors"
    else
        fail "lintian errors"
        printf '%s\n' "$errors"
    fi
    hardening=': hardening-'
    [ "$sanitized" = no ] || hardening='^W: '  # only the warnings, then
    warnings=$(printf '%s\n' "$lint" | grep -E "^W: |$hardening") || true
    if [ -z "$warnings" ]; then
        ok "lintian: no warnings, no hardening tags"
    else
        fail "lintian warnings or hardening tags"
        printf '%s\n' "$warnings"
    fi
else
    echo "skip: lintian (lintian is not installed)"
fi
# Debian's hardening flags in the packaged binary: stack protector, fortified calls, PIE,
# read-only relocations bound at start; hardening-check fails on any of them missing.
# Control-flow protection it judges by the binary's property note, which the link keeps only
# when every object has one: Debian 12's glibc start files (Scrt1.o, crti.o) have none, so no
# binary linked there is marked (/bin/ls neither), and it is not asked of hardening-check.
# Its stack clash check looks for the probing loop of a frame of many pages or of variable
# size, and finds none here (it says "unknown"). So both are checked in the code: main begins
# with the indirect-branch target mark, and a frame larger than a page is probed page by page.
if [ "$sanitized" = yes ]; then
    echo "skip: hardening-check and lintian's hardening tags (a sanitizer build has no hardening flags)"
elif command -v hardening-check >/dev/null 2>&1; then
    check "hardening-check /usr/bin/tolva" hardening-check --nocfprotection "$work/deb/usr/bin/tolva"
    check "hardening-check /usr/bin/tolvad" hardening-check --nocfprotection "$work/server-deb/usr/bin/tolvad"
else
    echo "skip: hardening-check (devscripts is not installed)"
fi
if [ "$sanitized" = yes ]; then
    echo "skip: -fcf-protection and -fstack-clash-protection (a sanitizer build has neither)"
elif command -v objdump >/dev/null 2>&1; then
    # The build tree's binaries: the packaged ones are stripped of the symbol of main.
    for program in tolva tolvad; do
        packaged=$work/deb/usr/bin/$program
        [ "$program" = tolva ] || packaged=$work/server-deb/usr/bin/$program
        first=$(objdump -d --no-show-raw-insn --disassemble=main "$build/$program" |
            awk '/^[0-9a-f]+ <main>:/ { getline; print $2; exit }')
        [ "$first" = endbr64 ] && ok "-fcf-protection: $program's main begins with endbr64" ||
            fail "-fcf-protection: $program's main begins with '$first', not endbr64"
        probes=$(objdump -d --no-show-raw-insn -M intel "$packaged" |
            awk '/sub +rsp,0x1000$/ { sub_seen = 1; next }
                 sub_seen && /or +QWORD PTR \[rsp\],0x0$/ { n++ }
                 { sub_seen = 0 }
                 END { print n + 0 }')
        [ "$probes" -gt 0 ] && ok "-fstack-clash-protection: $probes page probes in /usr/bin/$program" ||
            fail "-fstack-clash-protection: no page probe (sub rsp,0x1000; or [rsp],0) in /usr/bin/$program"
    done
else
    echo "skip: -fcf-protection and -fstack-clash-protection (objdump is not installed)"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all install checks passed"
