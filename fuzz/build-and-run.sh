#!/bin/sh
# Builds the libFuzzer targets with clang and runs each for the given number of seconds
# (default 60).
#
#   fuzz/build-and-run.sh [-v] [seconds]
#
# Quiet unless something is wrong: one line for each target run. The compilers' output goes
# to build.log and each target's (libFuzzer's progress lines, its final statistics, the
# sanitizers' words) to <target>.log in the output directory; a failed build shows its log, a
# failed run all of its log but the progress lines, and the last of those. -v shows all of it
# as it comes.
#
# The two targets of the message table need no toolkit: their sources, the run-time services
# and a stub of the message-box calls are compiled directly. The session target runs the whole
# service in-process, so it is built by CMake (the `fuzz` preset) with every library of ours
# instrumented.
#
# Output goes to build/fuzz (override with FUZZ_OUT): the binaries, the growing corpora and
# any crashing input as <target>-crash-*. The seed corpora in fuzz/corpus stay untouched.
set -eu

verbose=0
if [ "${1:-}" = -v ]; then
    verbose=1
    shift
fi
seconds=${1:-60}
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out=${FUZZ_OUT:-$root/build/fuzz}
cxx=${CXX:-clang++-14}

mkdir -p "$out"
log=$out/build.log
: >"$log"

# Runs a build step, its output to the build log (shown when it fails), or as it comes (-v).
quietly() {  # command...
    if [ "$verbose" -eq 1 ]; then
        "$@"
        return
    fi
    if ! "$@" >>"$log" 2>&1; then
        cat "$log"
        echo "fuzz: the build failed (all of it above, and in $log)"
        exit 1
    fi
}

flags="-std=c++20 -g -O1 -fno-omit-frame-pointer -Wall -Wextra -Werror
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -I$root/src/table -I$root/src/platform/core -I$here"
sources="$root/src/table/FingerData.cpp $root/src/table/FingerEntry.cpp
         $root/src/table/FingerFile.cpp $root/src/table/FingerReply.cpp
         $root/src/table/FingerTable.cpp $root/src/platform/core/RunTime.cpp
         $root/src/platform/core/RegularFile.cpp
         $here/MessageBoxStub.cpp"

build() {  # target source
    [ "$verbose" -eq 0 ] || echo "== building $1"
    # shellcheck disable=SC2086  # the lists are meant to split
    quietly "$cxx" $flags $sources "$here/$2" -o "$out/$1"
}

run() {  # target max_len [libFuzzer options...]
    target=$1
    max_len=$2
    shift 2
    mkdir -p "$out/corpus/$target"
    if [ "$verbose" -eq 1 ]; then
        echo "== running $target for ${seconds}s"
        fuzz_one "$@"
        return
    fi
    started=$(date +%s)
    status=0
    fuzz_one "$@" >"$out/$target.log" 2>&1 || status=$?
    took=$(($(date +%s) - started))
    if [ "$status" -ne 0 ]; then
        # libFuzzer's progress lines begin with #N; all the rest is what went wrong.
        grep -v -E '^#[0-9]|^[[:space:]]+NEW_FUNC' "$out/$target.log" || true
        echo "fuzz: $target: its last progress lines:"
        grep '^#[0-9]' "$out/$target.log" | tail -n 5 || true
        echo "fuzz: $target FAILED after $took s (exit status $status); all of it in $out/$target.log"
        exit 1
    fi
    final() { sed -n "s/^stat::$1: *//p" "$out/$target.log" | tail -n 1; }
    echo "fuzz: $target: $(final number_of_executed_units) inputs in $took s, nothing found;" \
        "$(final new_units_added) new in its corpus ($out/$target.log)"
}

fuzz_one() {  # libFuzzer options...
    # New inputs go to the first directory; the seeds are only read.
    "$out/$target" "$out/corpus/$target" "$here/corpus/$target" \
        -dict="$here/$target.dict" -max_len="$max_len" -max_total_time="$seconds" \
        -artifact_prefix="$out/$target-" -print_final_stats=1 "$@"
}

build finger_file_fuzzer FingerFileFuzzer.cpp
build finger_reply_fuzzer FingerReplyFuzzer.cpp
[ "$verbose" -eq 0 ] || echo "== building session_fuzzer"
# As many compilers as the machine has cores, as the suite builds (unless told otherwise).
cd "$root"
if [ "$verbose" -eq 1 ]; then
    cmake --preset fuzz >/dev/null
else
    quietly cmake --preset fuzz
fi
quietly cmake --build --preset fuzz -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
cp "$root/build/fuzz-cmake/fuzz/tolva_session_fuzzer" "$out/session_fuzzer"

# Past the read buffer's size, so content that fills all of it is tried too.
run finger_file_fuzzer 25000
# Past the 512 bytes the server keeps of one received buffer.
run finger_reply_fuzzer 600
# The toolkit keeps a few font caches for the process's life; they are not ours.
LSAN_OPTIONS="suppressions=$root/tests/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export LSAN_OPTIONS
# A script of a few hundred steps; an input still running after 30 s hangs the service. The
# toolkit frees some of each run's widget memory only in a later run, so libFuzzer's check for
# a leak after each input would run every input twice and stop the world to look: leaks are
# looked for once, when the run ends.
run session_fuzzer 2048 -timeout=30 -detect_leaks=0
