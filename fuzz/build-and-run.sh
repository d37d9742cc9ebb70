#!/bin/sh
# Builds the libFuzzer targets of the message table with clang and runs each for the given
# number of seconds (default 60). No toolkit is needed: the table sources, the run-time
# services and a stub of the message-box calls are compiled directly.
#
#   fuzz/build-and-run.sh [seconds]
#
# Output goes to build/fuzz (override with FUZZ_OUT): the binaries, the growing corpora and
# any crashing input as <target>-crash-*. The seed corpora in fuzz/corpus stay untouched.
set -eu

seconds=${1:-60}
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out=${FUZZ_OUT:-$root/build/fuzz}
cxx=${CXX:-clang++-14}

mkdir -p "$out"

flags="-std=c++20 -g -O1 -fno-omit-frame-pointer -Wall -Wextra -Werror
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -I$root/src/table -I$root/src/platform/core -I$here"
sources="$root/src/table/FingerData.cpp $root/src/table/FingerEntry.cpp
         $root/src/table/FingerFile.cpp $root/src/table/FingerReply.cpp
         $root/src/table/FingerTable.cpp $root/src/platform/core/RunTime.cpp
         $root/src/platform/core/RegularFile.cpp
         $here/MessageBoxStub.cpp"

build() {  # target source
    echo "== building $1"
    # shellcheck disable=SC2086  # the lists are meant to split
    "$cxx" $flags $sources "$here/$2" -o "$out/$1"
}

run() {  # target max_len
    echo "== running $1 for ${seconds}s"
    mkdir -p "$out/corpus/$1"
    # New inputs go to the first directory; the seeds are only read.
    "$out/$1" "$out/corpus/$1" "$here/corpus/$1" \
        -dict="$here/$1.dict" -max_len="$2" -max_total_time="$seconds" \
        -artifact_prefix="$out/$1-" -print_final_stats=1
}

build finger_file_fuzzer FingerFileFuzzer.cpp
build finger_reply_fuzzer FingerReplyFuzzer.cpp
# Past the read buffer's size, so content that fills all of it is tried too.
run finger_file_fuzzer 25000
# Past the 512 bytes the server keeps of one received buffer.
run finger_reply_fuzzer 600
