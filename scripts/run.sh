#!/usr/bin/env bash
# Installs what building and running needs (the install script's run set only), builds the
# release program and starts the server on the sample Finger.dat, in a working directory of
# its own (build/run/, where Tolva.log grows). Extra arguments go to the program (e.g.
# --port 7979, --headless). Once the server listens it says so, with the command that asks
# it; a server that cannot listen says why itself.
#
# Port 79 needs root or the bind capability on the binary (setcap, as README says). A rebuild
# makes a new binary, without it: the capability is given back through sudo when it can be
# (sudo asks for the password on a terminal), else the one command that does it is shown.
set -euo pipefail
cd "$(dirname "$0")/.."
# getcap and setcap live in /usr/sbin, which a user's PATH on Debian leaves out.
PATH=$PATH:/usr/sbin:/sbin
bash scripts/install-deps.sh run

bin="$PWD/build/release/tolva"
workdir="$PWD/build/run"
mkdir -p "$workdir"
# The binary that last carried the capability, by its inode and time: a new one is a rebuild,
# while the same one without it had it taken away on purpose.
marker="$workdir/.bind-capability"
has_capability() { getcap "$bin" 2>/dev/null | grep -q cap_net_bind_service; }
binary_stamp() { stat -c '%i %Y' "$bin" 2>/dev/null || true; }
remember_capability() {
  if [ "$(id -u)" -ne 0 ] && has_capability; then
    binary_stamp >"$marker"
  fi
}
remember_capability
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"

setcap_args=(setcap cap_net_bind_service=+ep "$bin")
if command -v sudo >/dev/null 2>&1; then
  give_capability="sudo ${setcap_args[*]}"
else
  give_capability="as root: ${setcap_args[*]}"
fi
if [ "$(id -u)" -ne 0 ] && ! has_capability && [ -s "$marker" ] &&
  [ "$(cat "$marker")" != "$(binary_stamp)" ]; then
  given=0
  if command -v sudo >/dev/null 2>&1; then
    if [ -t 0 ]; then
      echo "run: the rebuild dropped the bind capability for port 79; giving it back: $give_capability"
      sudo "${setcap_args[@]}" && given=1
    elif sudo -n "${setcap_args[@]}" 2>/dev/null; then
      echo "run: the rebuild dropped the bind capability for port 79; given back: $give_capability"
      given=1
    fi
  fi
  [ "$given" -eq 1 ] || echo "run: the rebuild dropped the bind capability for port 79"
fi
remember_capability
[ -f "$workdir/Finger.dat" ] || cp samples/Finger.dat "$workdir/Finger.dat"

args=("$@")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  args=(--headless "${args[@]}")
fi
if [[ " ${args[*]} " != *" --port "* ]]; then
  # Port 79 is privileged: root, or the binary with the bind capability, may take it.
  if [ "$(id -u)" -ne 0 ] && ! has_capability; then
    echo "run: port 79 needs root, or: $give_capability"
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

# The program keeps this shell's process id. A watcher of its own (no child of the program's)
# reads what the run adds to Tolva.log: the Started line comes once the server listens; a
# failed listen, or the program's end, ends the watch with nothing more to say.
log="$workdir/Tolva.log"
offset=$(stat -c %s "$log" 2>/dev/null || echo 0)
program=$$
watch_start() {
  local added
  while kill -0 "$program" 2>/dev/null; do
    added=$(tail -c +$((offset + 1)) "$log" 2>/dev/null || true)
    case $added in
      *"Finger Server Started on port #$port "*)
        echo "run: serving $workdir/Finger.dat on port $port; log in $log; Ctrl+C ends it"
        echo "run: try it from another terminal:"
        echo "  bash -c 'exec 3<>/dev/tcp/127.0.0.1/$port; printf \"joe\\r\\n\" >&3; cat <&3'"
        return
        ;;
      *"Socket intialize failed on port"*) return ;;
    esac
    sleep 0.1
  done
}
(watch_start &)
exec "$bin" "${args[@]}"
