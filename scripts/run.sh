#!/usr/bin/env bash
# Installs what building and running needs (the install script's run set only), builds the
# release program and starts the server on the sample Finger.dat, in a working directory of
# its own (build/run/, where Tolva.log grows). Extra arguments go to the program (e.g.
# --port 7979, --headless). It prints the command that asks the server it started.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh run
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"

bin="$PWD/build/release/tolva"
workdir="$PWD/build/run"
mkdir -p "$workdir"
[ -f "$workdir/Finger.dat" ] || cp samples/Finger.dat "$workdir/Finger.dat"

args=("$@")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  args=(--headless "${args[@]}")
fi
if [[ " ${args[*]} " != *" --port "* ]]; then
  # Port 79 is privileged: root, or the binary with the bind capability, may take it.
  if [ "$(id -u)" -ne 0 ] && ! getcap "$bin" 2>/dev/null | grep -q cap_net_bind_service; then
    echo "run: port 79 needs root, or: sudo setcap cap_net_bind_service=+ep $bin"
    echo "run: starting on port 7979 instead (--port 7979)"
    args=(--port 7979 "${args[@]}")
  fi
fi
port=79
for ((i = 0; i < ${#args[@]}; i++)); do
  if [ "${args[i]}" = --port ] && [ $((i + 1)) -lt ${#args[@]} ]; then
    port=${args[i + 1]}
  fi
done
cd "$workdir"
echo "run: serving $workdir/Finger.dat on port $port; log in $workdir/Tolva.log; Ctrl+C ends it"
echo "run: try it from another terminal:"
echo "  bash -c 'exec 3<>/dev/tcp/127.0.0.1/$port; printf \"joe\\r\\n\" >&3; cat <&3'"
exec "$bin" "${args[@]}"
