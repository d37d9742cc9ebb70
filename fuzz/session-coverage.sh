#!/bin/sh
# The edges of src/service and src/net that a session fuzzer corpus reaches: runs every input
# once with libFuzzer's -print_coverage=1 and sums the edges it reports per directory.
#
#   fuzz/session-coverage.sh CORPUS_DIR...   (the binary: build/fuzz/session_fuzzer, or $FUZZER)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
fuzzer=${FUZZER:-$root/build/fuzz/session_fuzzer}
LSAN_OPTIONS="suppressions=$root/tests/lsan.supp" "$fuzzer" -runs=0 -print_coverage=1 "$@" 2>&1 |
    awk '
        /^(UN)?COVERED_FUNC: / {
            split($5, e, "/"); file = $NF; sub(/:[0-9]+$/, "", file)
            for (i = 1; i <= 3; ++i) {
                dir = i == 1 ? "src/service/" : i == 2 ? "src/net/" : "src/platform/sockets/"
                if (index(file, "/" dir) > 0) { hit[dir] += e[1]; all[dir] += e[2] }
            }
        }
        END {
            for (dir in all)
                printf "%-22s %5d of %5d edges (%.0f%%)\n", dir, hit[dir], all[dir],
                       100 * hit[dir] / all[dir]
        }' | sort
