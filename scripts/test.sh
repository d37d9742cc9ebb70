#!/usr/bin/env bash
# Installs everything the suite needs (every set of the install script), builds the suite
# twice (plain debug, and with AddressSanitizer and UndefinedBehaviorSanitizer) and runs every
# test in both builds. Tests this machine cannot run are skipped, and their reasons listed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh run test fuzz package
CMAKE_BUILD_PARALLEL_LEVEL=$(nproc)
CTEST_PARALLEL_LEVEL=$(nproc)
export CMAKE_BUILD_PARALLEL_LEVEL CTEST_PARALLEL_LEVEL
for preset in debug sanitize; do
  echo "== $preset =="
  status=0
  cmake --workflow --preset "$preset" || status=$?
  # ctest names skipped tests but not why, and shows nothing of a test that passed: the
  # tests say why they skip, and which of their checks wait for work not yet merged, on lines
  # of their own.
  grep -hE '^(SKIP|PENDING)' "build/$preset/Testing/Temporary/LastTest.log" 2>/dev/null |
    sort -u || true
  [ "$status" -eq 0 ] || exit "$status"
done
