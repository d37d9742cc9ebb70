#!/usr/bin/env bash
# Installs everything the suite needs (every set of the install script), builds the suite
# twice (plain debug, and with AddressSanitizer and UndefinedBehaviorSanitizer) and runs every
# test in both builds.
#
#   bash scripts/test.sh [-v] [debug|sanitize...]     (no build named: both)
#
# It says little unless something is wrong: one line for each build with its counts and
# times, every failure in full (its output, and the files it names), the tests this machine
# could not run with their reasons (and every check a test left out), what the suite left in
# /tmp or the home directory, and a last line that says whether all passed. What it does not
# show is kept: build/configure-PRESET.log, build/build-PRESET.log and build/test-PRESET.log
# (ctest's own output; build/PRESET/Testing/Temporary/LastTest.log holds every test's).
# -v shows all of it as it comes instead: the configure step's line, the compiler, and every
# test started and passed.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

verbose=0
presets=()
for arg in "$@"; do
  case $arg in
    -v | --verbose) verbose=1 ;;
    debug | sanitize) presets+=("$arg") ;;
    *)
      echo "usage: test.sh [-v] [debug|sanitize...]" >&2
      exit 2
      ;;
  esac
done
[ ${#presets[@]} -gt 0 ] || presets=(debug sanitize)
began=$SECONDS

# 75 s, 3 min 5 s
duration() {  # seconds
  if [ "$1" -lt 120 ]; then
    echo "$1 s"
  else
    echo "$(($1 / 60)) min $(($1 % 60)) s"
  fi
}

bash scripts/install-deps.sh run test fuzz package
CMAKE_BUILD_PARALLEL_LEVEL=$(nproc)
CTEST_PARALLEL_LEVEL=$(nproc)
export CMAKE_BUILD_PARALLEL_LEVEL CTEST_PARALLEL_LEVEL

# What /tmp and the home directory hold now, once the install step is over (installing can
# make files there: systemd's tmpfiles makes /root/.ssh), to tell at the end what the suite
# left there. The sockets' directories that the first X server makes in /tmp (Xvfb's here)
# are the system's, shared by every X server, and stay.
mkdir -p build
listing() {  # file
  {
    # (What cannot be read is not listed, and does not end the suite.)
    find /tmp -mindepth 1 -maxdepth 1 2>/dev/null || true
    # The clone may live in the home directory: its own files are not left behind.
    if [ -n "${HOME:-}" ]; then
      find "$HOME" -mindepth 1 -maxdepth 3 -path "$repo" -prune -o -print 2>/dev/null || true
    fi
  } | grep -v -x -E '/tmp/\.(X11|ICE|XIM|font|Test)-unix' | LC_ALL=C sort >"$1"
}
listing build/outside-before.txt
leftovers=""
leftovers() {
  listing build/outside-after.txt
  local left
  # A new directory is named, not everything in it.
  left=$(LC_ALL=C comm -13 build/outside-before.txt build/outside-after.txt |
    awk 'top == "" || index($0, top "/") != 1 { print; top = $0 }')
  if [ -n "$left" ]; then
    echo "test: warning: new in /tmp or ${HOME:-the home directory} since the tests began" \
      "(the suite's, or another program's):"
    printf '%s\n' "$left" | sed 's/^/  /'
    leftovers="$(printf '%s\n' "$left" | wc -l) new in /tmp or ${HOME:-the home directory} (above)"
  else
    leftovers="nothing new in /tmp or ${HOME:-the home directory}"
  fi
}

# Every test ctest skipped, with the reason it gave: GoogleTest's message, or a script's line
# that begins with SKIP or skip; and the checks a test that ran left out (its "skip:" lines).
# The names come from ctest's JUnit report, the reasons from its log, which keeps all output.
list_skips() {  # build-dir
  local junit=$1/ctest-junit.xml log=$1/Testing/Temporary/LastTest.log
  [ -f "$junit" ] && [ -f "$log" ] || return 0
  junit_names notrun "$junit" >"$1/ctest-skipped.txt"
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

# The names of the tests of a JUnit report with the status given (run, fail, notrun).
junit_names() {  # status junit
  sed -n 's/^[[:space:]]*<testcase name="\([^"]*\)".* status="'"$1"'".*/\1/p' "$2" |
    sed 's/&lt;/</g; s/&gt;/>/g; s/&quot;/"/g; s/&apos;/'"'"'/g; s/&amp;/\&/g'
}

# A failed test in full: all it printed, then each file it names by its absolute path that is
# still there, is text and is not the system's or a source file (a check's answer, a log).
show_failure() {  # build-dir name
  local log=$1/Testing/Temporary/LastTest.log output file shown=" "
  output=$(awk -v want="$2" '
    /^[0-9]+\/[0-9]+ Testing: / { name = $0; sub(/^[0-9]+\/[0-9]+ Testing: /, "", name); next }
    /^Output:$/ { inside = name == want; first = 1; next }
    /^<end of output>$/ { inside = 0; next }
    inside && first && /^-+$/ { first = 0; next }  # the rule under the heading
    inside { first = 0; print }
  ' "$log")
  echo "== $2 failed; its output:"
  printf '%s\n' "$output"
  while IFS= read -r file; do
    file=${file%.}  # the end of a sentence
    case $file in /usr/* | /etc/* | /proc/* | /sys/* | /dev/* | *.cpp | *.h) continue ;; esac
    case $shown in *" $file "*) continue ;; esac
    if [ -f "$file" ] && [ -r "$file" ] && grep -Iq . "$file" 2>/dev/null; then
      echo "== $2: $file, which it names (its last 100 lines):"
      tail -n 100 "$file"
      shown="$shown$file "
    fi
  done < <(printf '%s\n' "$output" | grep -oE '/[A-Za-z0-9._+/-]+' | LC_ALL=C sort -u)
}

# One build: configured, built and run; its line, its failures and its skips. Returns ctest's
# status (or 1 when it could not be configured or built).
run_preset() {  # preset
  local preset=$1 dir=build/$1 started=$SECONDS built status=0 junit
  local configured=build/configure-$1.log compiled=build/build-$1.log tested=build/test-$1.log
  junit=$repo/$dir/ctest-junit.xml
  rm -f "$junit"
  # The configure step's report goes to a file (shown when it fails).
  if ! cmake --preset "$preset" >"$configured" 2>&1; then
    cat "$configured"
    echo "test: $preset: cmake --preset $preset failed (all of it above, and in $configured)"
    return 1
  fi
  if [ "$verbose" -eq 1 ]; then
    echo "test: configured $preset (the report: $configured); building"
    cmake --build --preset "$preset" -- --quiet || status=$?
  else
    cmake --build --preset "$preset" -- --quiet >"$compiled" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
      cat "$compiled"
      echo "test: $preset: the build failed (all of it above, and in $compiled)"
      return 1
    fi
  fi
  [ "$status" -eq 0 ] || return 1
  built=$SECONDS
  # ctest's JUnit report on the side: it alone says which tests were skipped (the log has a
  # script test that exits 77 as passed). A test that makes something slow says how far it
  # is on descriptor 9: shown on a terminal, since ctest shows a test's output only once it
  # has ended.
  if [ "$verbose" -eq 1 ]; then
    TOLVA_PROGRESS_FD=9 ctest --preset "$preset" --output-junit "$junit" 9>&1 || status=$?
  elif [ -t 1 ]; then
    TOLVA_PROGRESS_FD=9 ctest --preset "$preset" --output-junit "$junit" 9>&1 >"$tested" 2>&1 ||
      status=$?
  else
    TOLVA_PROGRESS_FD=9 ctest --preset "$preset" --output-junit "$junit" >"$tested" 2>&1 9>&1 ||
      status=$?
  fi
  local passed=0 failed=0 skipped=0
  if [ -f "$junit" ]; then
    passed=$(junit_names run "$junit" | wc -l)
    failed=$(junit_names fail "$junit" | wc -l)
    skipped=$(junit_names notrun "$junit" | wc -l)
  fi
  if [ "$verbose" -eq 0 ]; then
    if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then
      cat "$tested"  # ctest itself failed: all it said
    fi
    while IFS= read -r name; do
      show_failure "$dir" "$name"
    done < <([ -f "$junit" ] && junit_names fail "$junit")
  fi
  echo "test: $preset: $passed passed, $failed failed, $skipped skipped;" \
    "built in $(duration $((built - started))), tested in $(duration $((SECONDS - built)))"
  local skips
  skips=$(list_skips "$dir")
  if [ -n "$skips" ]; then
    echo "test: $preset: skipped here, and why:"
    printf '%s\n' "$skips"
  fi
  return "$status"
}

first_failure=0
failed_presets=()
for preset in "${presets[@]}"; do
  [ "$verbose" -eq 0 ] || echo "== $preset =="
  status=0
  run_preset "$preset" || status=$?
  if [ "$status" -ne 0 ]; then
    failed_presets+=("$preset")
    [ "$first_failure" -ne 0 ] || first_failure=$status
  fi
done
leftovers
if [ ${#failed_presets[@]} -ne 0 ]; then
  echo "test: FAILED in ${failed_presets[*]} (above); $leftovers; $(duration $((SECONDS - began)))"
  exit "$first_failure"
fi
echo "test: all passed (${presets[*]}); $leftovers; $(duration $((SECONDS - began)))"
