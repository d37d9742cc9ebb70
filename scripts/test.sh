#!/usr/bin/env bash
# Installs everything the suite needs (every set of the install script), builds the suite
# twice (plain debug, and with AddressSanitizer and UndefinedBehaviorSanitizer) and runs every
# test in both builds. Tests this machine cannot run are skipped: after each build's run, every
# skipped test is listed with its reason, and so is every check a test left out. At the end it
# says what the suite left in /tmp or the home directory.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

# What /tmp and the home directory hold now, to tell at the end what the suite left there.
mkdir -p build
listing() {  # file
  {
    # (What cannot be read is not listed, and does not end the suite.)
    find /tmp -mindepth 1 -maxdepth 1 2>/dev/null || true
    # The clone may live in the home directory: its own files are not left behind.
    if [ -n "${HOME:-}" ]; then
      find "$HOME" -mindepth 1 -maxdepth 3 -path "$repo" -prune -o -print 2>/dev/null || true
    fi
  } | LC_ALL=C sort >"$1"
}
listing build/outside-before.txt
leftovers() {
  listing build/outside-after.txt
  local left
  left=$(LC_ALL=C comm -13 build/outside-before.txt build/outside-after.txt)
  if [ -n "$left" ]; then
    echo "test: warning: new in /tmp or ${HOME:-the home directory} since the suite began" \
      "(the suite's, or another program's):"
    printf '%s\n' "$left" | sed 's/^/  /'
  else
    echo "test: nothing new in /tmp or ${HOME:-the home directory}"
  fi
}
trap leftovers EXIT

bash scripts/install-deps.sh run test fuzz package
CMAKE_BUILD_PARALLEL_LEVEL=$(nproc)
CTEST_PARALLEL_LEVEL=$(nproc)
export CMAKE_BUILD_PARALLEL_LEVEL CTEST_PARALLEL_LEVEL

# Every test ctest skipped, with the reason it gave: GoogleTest's message, or a script's line
# that begins with SKIP or skip; and the checks a test that ran left out (its "skip:" lines).
# The names come from ctest's JUnit report, the reasons from its log, which keeps all output.
list_skips() {  # build-dir
  local junit=$1/ctest-junit.xml log=$1/Testing/Temporary/LastTest.log
  [ -f "$junit" ] && [ -f "$log" ] || return 0
  sed -n 's/^[[:space:]]*<testcase name="\([^"]*\)".* status="notrun".*/\1/p' "$junit" |
    sed 's/&lt;/</g; s/&gt;/>/g; s/&quot;/"/g; s/&apos;/'"'"'/g; s/&amp;/\&/g' >"$1/ctest-skipped.txt"
  awk '
    FILENAME == ARGV[1] { skipped[$0] = 1; next }  # (FNR == NR fails when there is none)
    /^[0-9]+\/[0-9]+ Testing: / { name = $0; sub(/^[0-9]+\/[0-9]+ Testing: /, "", name); next }
    /^Output:$/ { inside = 1; why = ""; told = ""; gtest = 0; next }
    !inside { next }
    /^<end of output>$/ {
      inside = 0
      if (name in skipped) {
        printf "  %s: %s\n", name, why != "" ? why : (told != "" ? told : "(it gave no reason)")
        done[name] = 1
      } else if (told != "") {
        printf "  %s (ran; a check left out): %s\n", name, told
      }
      next
    }
    /^\[  SKIPPED \] / { gtest = 0; next }
    gtest { why = why (why == "" ? "" : " ") $0; next }
    /: Skipped$/ { gtest = 1; next }
    /^(SKIP|skip):? / {
      line = $0; sub(/^(SKIP|skip):? */, "", line)
      told = told (told == "" ? "" : "; ") line
    }
    END { for (n in skipped) if (!(n in done)) printf "  %s: (no output in %s)\n", n, FILENAME }
  ' "$1/ctest-skipped.txt" "$log" | LC_ALL=C sort
}

for preset in debug sanitize; do
  echo "== $preset =="
  status=0
  # The workflow's steps, with ctest's JUnit report on the side: it alone says which tests
  # were skipped (the log has a script test that exits 77 as passed). ctest shows a test's
  # output when it has ended; a test that makes something slow says how far it is on
  # descriptor 9, this output.
  # The configure step's report goes to a file (shown when it fails); the build shows only
  # what the compiler says (nothing, when all is well).
  rm -f "build/$preset/ctest-junit.xml"
  configured=build/configure-$preset.log
  if ! cmake --preset "$preset" >"$configured" 2>&1; then
    cat "$configured"
    exit 1
  fi
  echo "test: configured $preset (the report: $configured); building"
  { cmake --build --preset "$preset" -- --quiet &&
    TOLVA_PROGRESS_FD=9 ctest --preset "$preset" \
      --output-junit "$repo/build/$preset/ctest-junit.xml" 9>&1; } ||
    status=$?
  skips=$(list_skips "build/$preset")
  if [ -n "$skips" ]; then
    echo "== $preset: skipped here, and why =="
    printf '%s\n' "$skips"
  fi
  [ "$status" -eq 0 ] || exit "$status"
done
