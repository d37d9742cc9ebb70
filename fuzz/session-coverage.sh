#!/bin/sh
# How much of src/service and src/net (and of the home plans of src/table) a session fuzzer
# corpus reaches: builds the target once more with clang's source-based coverage
# (build/fuzz-cov), runs every input of the corpora once and reports lines, branches and
# regions per file with llvm-cov, then the functions of the paths that only some options
# reach (the per-source share, the query's deadline, home plans), each with its lines.
#
#   fuzz/session-coverage.sh CORPUS_DIR...
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$root/build/fuzz-cov
profiles=$build/profiles

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
    -DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping" \
    -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" \
    -DTOLVA_BUILD_TESTS=OFF -DTOLVA_FUZZ=ON >/dev/null
cmake --build "$build" --target tolva_session_fuzzer -j "${CMAKE_BUILD_PARALLEL_LEVEL:-6}" >/dev/null
rm -rf "$profiles"
mkdir -p "$profiles"
fuzzer=$build/fuzz/tolva_session_fuzzer
LLVM_PROFILE_FILE="$profiles/%p.profraw" LSAN_OPTIONS="suppressions=$root/tests/lsan.supp" \
    "$fuzzer" -runs=0 -detect_leaks=0 "$@" >"$build/run.log" 2>&1
llvm-profdata-14 merge -o "$build/session.profdata" "$profiles"/*.profraw
llvm-cov-14 report "$fuzzer" -instr-profile="$build/session.profdata" \
    "$root/src/service" "$root/src/net" "$root/src/table/FingerHomePlan.cpp"
echo
echo "The paths of some options, function by function (regions, lines, branches):"
functions() {  # pattern file...
    pattern=$1
    shift
    llvm-cov-14 report "$fuzzer" -instr-profile="$build/session.profdata" -show-functions \
        -Xdemangler=c++filt -Xdemangler=-p "$@" | grep -E "^File|$pattern" || true
}
functions . "$root/src/service/SourceShare.cpp" "$root/src/table/FingerHomePlan.cpp"
functions 'RefuseBySource|ShareSummary|QueryDeadline' "$root/src/service/FingerService.cpp" \
    "$root/src/service/ClientSession.cpp"
