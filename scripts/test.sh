#!/usr/bin/env bash
# Installs what is needed, builds the suite twice (plain debug, and with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test in both builds.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
CMAKE_BUILD_PARALLEL_LEVEL=$(nproc)
CTEST_PARALLEL_LEVEL=$(nproc)
export CMAKE_BUILD_PARALLEL_LEVEL CTEST_PARALLEL_LEVEL
for preset in debug sanitize; do
  echo "== $preset =="
  cmake --workflow --preset "$preset"
done
