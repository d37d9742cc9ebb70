# Shared by the bench scripts, sourced once they have set repo and out and defined say: the
# servers to measure, tolva in $tolva and tolvad in $tolvad: the ones TOLVA_BIN and TOLVAD_BIN
# name (tolvad: else the one beside TOLVA_BIN), or a Release build of this tree.
if [ -n "${TOLVA_BIN:-}" ]; then
  tolva="$(realpath "$TOLVA_BIN")"
  tolvad="$(realpath "${TOLVAD_BIN:-$(dirname "$tolva")/tolvad}")"
else
  say "building tolva and tolvad (Release)"
  bash scripts/install-deps.sh >/dev/null
  cmake -S "$repo" -B "$out/tolva-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTOLVA_BUILD_TESTS=OFF >/dev/null
  cmake --build "$out/tolva-build" --target tolva tolvad >/dev/null
  tolva="$out/tolva-build/tolva"
  tolvad="$out/tolva-build/tolvad"
fi
