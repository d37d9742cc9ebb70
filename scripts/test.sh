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
  # ctest names skipped tests but not why: the tests say it on lines of their own.
  grep -h '^SKIP' "build/$preset/Testing/Temporary/LastTest.log" 2>/dev/null |
    sort -u || true
  [ "$status" -eq 0 ] || exit "$status"
done
