#!/bin/bash
# The Debian 12 root that the live systemd test boots, and the cheap question that comes
# before it: can this machine run a container at all?
#
#   container-root.sh probe WORK          exits 0, or prints why not and exits 1
#   container-root.sh make PACKAGES WORK  prints the root's path, or why not and exits 1
#   container-root.sh minbase WORK        the same for a root of the minimal variant alone,
#                                         nothing included: what "a minimal Debian 12" is when
#                                         the test counts what installing a package pulls in
#   container-root.sh own-root COMMAND... runs COMMAND where / is a mount point (below), in
#                                         this directory; its status, or 125 and why not
#
# probe starts systemd-nspawn on a root of a few directories with this machine's /usr bound
# read-only and runs true in it: nspawn's own checks (root, namespaces, the cgroup hierarchy
# it can use, mounts) in a tenth of a second, before the minutes and hundreds of megabytes a
# Debian root takes.
#
# make keeps the root in a cache of this machine's, outside the clone, so that every clone
# here uses the same one: $TOLVA_CONTAINER_CACHE, by default /var/cache/tolva-test, one root
# for each PACKAGES (comma separated, for debootstrap --include), named by its hash: a clone
# with another list makes a root of its own instead of remaking one that may be booted. While debootstrap runs, a line for each of its steps; where the suite runner
# gives a descriptor for it in TOLVA_PROGRESS_FD, they go there too, since ctest shows a
# test's output only once the test has ended. WORK is a scratch directory for the logs.
set -u

cache=${TOLVA_CONTAINER_CACHE:-/var/cache/tolva-test}/live-systemd

progress() {
    echo "live: $*" >&2
    if [ -n "${TOLVA_PROGRESS_FD:-}" ]; then
        echo "live_systemd: $*" 2>/dev/null >&"$TOLVA_PROGRESS_FD" || true
    fi
}

root_is_mount_point() {
    # /proc/self/mountinfo lists only the mounts below this process's root, by their paths
    # from it: / is listed when it is a mount point. Where it cannot be read, nspawn is left
    # to say what it needs.
    [ -r /proc/self/mountinfo ] || return 0
    awk '$5 == "/" { found = 1 } END { exit !found }' /proc/self/mountinfo
}

own_root() {  # command...
    if [ -n "${TOLVA_OWN_ROOT:-}" ] || root_is_mount_point; then
        TOLVA_OWN_ROOT=${TOLVA_OWN_ROOT:-/} "$@"
        return
    fi
    local own out status
    for tool in unshare mount umount chroot; do
        command -v "$tool" >/dev/null 2>&1 || {
            echo "/ is no mount point here, and $tool, which makes a namespace with one, is not installed" >&2
            return 125
        }
    done
    own=$(mktemp -d /tmp/tolva-own-root-XXXXXX) && mkdir "$own/root" || {
        echo "/ is no mount point here, and no directory could be made in /tmp for one" >&2
        return 125
    }
    # Only ever rmdir here, never rm -r: in the namespace, all of / is below $own/root.
    if ! out=$(mount --bind "$own" "$own" 2>&1); then
        echo "/ is no mount point here, and mount --bind $own $own says: $out" >&2
        rmdir "$own/root" "$own"
        return 125
    fi
    # The bind is made out here, so that its removal below reaches every copy the machine's
    # mounts may have passed it on to; in the namespace, its copy is made private before
    # anything is mounted on it. A step that fails there says why and ends with 125.
    TOLVA_OWN_ROOT=$own/root unshare -m --propagation unchanged sh -c '
        own=$1 here=$2
        shift 2
        step() {
            out=$("$@" 2>&1) || { echo "/ is no mount point here, and in a mount namespace of its own, $* says: $out" >&2; exit 125; }
        }
        step mount --make-private "$own"
        step mount --rbind / "$own/root"
        step mount --make-rprivate "$own/root"
        exec chroot "$own/root" sh -c '\''cd "$0" && exec "$@"'\'' "$here" "$@"' \
        sh "$own" "$PWD" "$@" <&0 &
    local child=$!
    trap 'kill -TERM "$child" 2>/dev/null' TERM INT HUP
    while :; do
        wait "$child"
        status=$?
        kill -0 "$child" 2>/dev/null || break  # a trapped signal ended the wait, not the child
    done
    trap - TERM INT HUP
    umount "$own" 2>/dev/null || umount -l "$own"
    rmdir "$own/root" "$own"
    return "$status"
}

probe() {  # work
    local tiny=$1/nspawn-probe out
    mkdir -p "$tiny/etc" "$tiny/usr" || { echo "cannot make $tiny"; return 1; }
    cp /etc/os-release "$tiny/etc/os-release" 2>/dev/null ||
        cp /usr/lib/os-release "$tiny/etc/os-release"
    local binds=(--bind-ro=/usr)
    for d in bin sbin lib lib64; do
        if [ -L "/$d" ]; then
            ln -s "$(readlink "/$d")" "$tiny/$d"
        elif [ -d "/$d" ]; then
            mkdir "$tiny/$d"
            binds+=("--bind-ro=/$d")
        fi
    done
    out=$(own_root systemd-nspawn -q -D "$tiny" --register=no --keep-unit --private-network \
        "${binds[@]}" /usr/bin/true 2>&1 </dev/null)
    case $? in
        0) ;;
        125)  # no mount namespace to run it in; own_root says why
            echo "this machine cannot run a container: $(printf '%s\n' "$out" | grep . | tail -n 1)"
            return 1
            ;;
        *)
            # nspawn says what it could not do on its last line.
            echo "this machine cannot run a container: systemd-nspawn says:" \
                "$(printf '%s\n' "$out" | grep . | tail -n 1)"
            return 1
            ;;
    esac
}

make_root() {  # packages work [name]
    # One root for each package list, so that clones of different lists (branches whose
    # packages depend on different libraries) never remake the root another one has booted.
    local include=$1 work=$2 root started
    root=$cache/${3:-bookworm-$(printf '%s' "$include" | sha256sum | cut -c1-12)}
    mkdir -p "$cache" || { echo "cannot make the cache $cache"; return 1; }
    exec 8>"$cache/.lock"
    flock 8
    if [ -f "$root/.tolva-packages" ] && [ "$(cat "$root/.tolva-packages")" = "$include" ]; then
        echo "$root"
        return 0
    fi
    progress "debootstrap --variant=minbase bookworm into $root (once for this machine and" \
        "this package list; a minute or two)"
    rm -rf "$root" "$root.new"
    started=$SECONDS
    # A line when debootstrap begins a new kind of step (its I: lines name the step first),
    # and at least one every ten seconds; the whole of its output is in the log.
    debootstrap --variant=minbase ${include:+--include="$include"} bookworm "$root.new" 2>&1 |
        tee "$work/debootstrap.log" |
        {
            seen=" " shown=-10
            while IFS= read -r line; do
                case $line in "I: "*) ;; *) continue ;; esac
                step=${line#I: }
                step=${step%% *}
                now=$((SECONDS - started))
                case $seen in
                    *" $step "*) [ $((now - shown)) -ge 10 ] || continue ;;
                esac
                progress "debootstrap, $now s: ${line#I: }"
                seen="$seen$step "
                shown=$now
            done
        }
    if [ "${PIPESTATUS[0]}" -ne 0 ]; then
        tail -n 20 "$work/debootstrap.log" >&2
        rm -rf "$root.new"
        echo "debootstrap could not make a Debian 12 root (no access to the Debian archive?)"
        return 1
    fi
    printf '%s' "$include" >"$root.new/.tolva-packages"
    mv "$root.new" "$root"
    progress "the container root is ready after $((SECONDS - started)) s"
    echo "$root"
}

case ${1:-} in
    probe) probe "$2" ;;
    make) make_root "$2" "$3" ;;
    minbase) make_root "" "$2" bookworm-minbase ;;
    own-root)
        shift
        own_root "$@"
        ;;
    *)
        echo "usage: container-root.sh probe WORK | make PACKAGES WORK | minbase WORK |" \
            "own-root COMMAND..." >&2
        exit 2
        ;;
esac
