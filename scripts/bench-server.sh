# Shared by the bench scripts, sourced once they have set repo and out and defined say: the
# server to measure in $tolva, the one TOLVA_BIN names or a Release build of this tree.
if [ -n "${TOLVA_BIN:-}" ]; then
  tolva="$(realpath "$TOLVA_BIN")"
else
  say "building tolva (Release)"
  bash scripts/install-deps.sh >/dev/null
  cmake -S "$repo" -B "$out/tolva-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTOLVA_BUILD_TESTS=OFF >/dev/null
  cmake --build "$out/tolva-build" --target tolva >/dev/null
  tolva="$out/tolva-build/tolva"
fi
