#!/bin/bash
# The single package tolva 3.0.0, as it was before the program and the service became two
# packages: built from that tree of the project's history (the commit below, the last one
# with the one package), so that the live systemd test can upgrade from it.
#
#   old-package.sh SOURCE WORK   prints the .deb's path, or why not and exits 1
#
# SOURCE is a clone of the project with that commit in its history; its tree is taken with
# `git archive`, configured for Release without the tests, built and packaged with cpack, as
# README said then. The package is kept in a cache of this machine's, outside the clone, by
# the commit's name: $TOLVA_CONTAINER_CACHE (by default /var/cache/tolva-test)/single-package.
# A build of some minutes, once for the machine; a line for each step, on the suite runner's
# descriptor too (TOLVA_PROGRESS_FD). WORK is a scratch directory for the tree and the logs.
set -u

# The merge of the platform on Qt Core alone (9093a1f): the last tree with one package.
commit=9093a1fde4e28bda7327b13bfff4c72ec83a4849
cache=${TOLVA_CONTAINER_CACHE:-/var/cache/tolva-test}/single-package/$commit

progress() {
    echo "live: $*" >&2
    if [ -n "${TOLVA_PROGRESS_FD:-}" ]; then
        echo "live_systemd: $*" 2>/dev/null >&"$TOLVA_PROGRESS_FD" || true
    fi
}

source=$1
work=$2
deb=$cache/tolva_3.0.0_amd64.deb
mkdir -p "$cache" || {
    echo "cannot make the cache $cache"
    exit 1
}
exec 8>"$cache/.lock"
flock 8
if [ -f "$deb" ]; then
    echo "$deb"
    exit 0
fi
for tool in git cmake ninja cpack; do
    command -v "$tool" >/dev/null 2>&1 || {
        echo "$tool is not installed, to build the single package of 3.0.0"
        exit 1
    }
done
if ! git -C "$source" cat-file -e "$commit^{commit}" 2>/dev/null; then
    echo "the commit of the single package, $commit, is not in the history of $source"
    exit 1
fi
tree=$work/single-package
rm -rf "$tree"
mkdir -p "$tree/src"
started=$SECONDS
progress "building the single package tolva 3.0.0 from $commit (once for this machine)"
if ! git -C "$source" archive "$commit" | tar -x -C "$tree/src"; then
    echo "git archive $commit failed"
    exit 1
fi
if ! cmake -S "$tree/src" -B "$tree/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTOLVA_BUILD_TESTS=OFF >"$tree/configure.log" 2>&1; then
    tail -n 20 "$tree/configure.log" >&2
    echo "the tree of $commit does not configure"
    exit 1
fi
# Beside the suite's own builds: at most six jobs.
if ! cmake --build "$tree/build" -j 6 >"$tree/build.log" 2>&1; then
    tail -n 20 "$tree/build.log" >&2
    echo "the tree of $commit does not build"
    exit 1
fi
progress "the single package's program is built after $((SECONDS - started)) s; packaging it"
if ! (cd "$tree" && cpack -G DEB --config "$tree/build/CPackConfig.cmake" -B "$tree/pkg") \
    >"$tree/cpack.log" 2>&1 || [ ! -f "$tree/pkg/tolva_3.0.0_amd64.deb" ]; then
    tail -n 20 "$tree/cpack.log" >&2
    echo "cpack could not package the tree of $commit"
    exit 1
fi
cp "$tree/pkg/tolva_3.0.0_amd64.deb" "$deb.new" && mv "$deb.new" "$deb"
rm -rf "$tree"
echo "$deb"
