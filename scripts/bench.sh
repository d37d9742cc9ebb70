#!/usr/bin/env bash
# Side-by-side loopback benchmark, run by hand (not part of CI). In one run it measures
#   tolva   - our server, headless, logging to Tolva.log as usual, in a temporary directory
#   sessions - the same with --sessions 64 (left out, with a word, when the binary lacks it)
#   tolvad  - the server program, on the toolkit's core alone (C = 1 only, as tolva's rows
#             at C > 1 are its one session's pauses), and tolvad-64 with --sessions 64 (left
#             out, with a word, when there is no tolvad)
#   window  - our server with its window shown, on a private Xvfb display under openbox
#             (C = 1 only; left out when Xvfb or openbox is missing)
#   winsess - the same window with --sessions 64 (C = 1 and C = 32), beside the sessions row
#   netkit  - Debian's in.fingerd under a private xinetd instance (own config and pid file in
#             the temporary directory, bound to 127.0.0.1 on a high port)
#   ref     - bench/refresponder, a bare epoll responder that stands for what the machine can do
# with bench/fingerload at 1, 8, 32 and 128 exchanges at a time, the servers' runs interleaved,
# three rounds, medians reported (the window at C = 1 in the same rounds). Then a soak of 20,000 sequential exchanges against tolva
# with its RSS before and after. Everything stays on 127.0.0.1; the machine's own inetd and
# port 79 are left alone. Last, the flood scenario of scripts/bench-flood.sh: one address
# floods while another asks every half second, without and with --per-source-rate and
# --sessions; the idle runs of scripts/bench-idle.sh: RSS with 1,000 idle connections held
# by --sessions 1024 (and 10,000 by --sessions 16384) while another client is answered, and
# that client's rate and the CPU per exchange with and without them; the cost of
# scripts/bench-cost.sh: CPU time and system calls per exchange at C = 32 with --sessions 64
# beside the bare responder, and 512 clients at once against --sessions 1024 and 64. Then the
# start of scripts/bench-start.sh: --version and exec to the first answer of tolva --headless
# and tolvad beside /bin/true and the bare responder, their RSS at start, and the window after
# exec in which a SIGHUP ends them.
#
#   bash scripts/bench.sh [all|side|flood|idle|idle10k|cost|start]   every part (the default),
#                                                                    or one
#
# Environment:
#   TOLVA_BIN=path    use this server binary instead of building build/bench/tolva-build
#   TOLVAD_BIN=path   and this tolvad (default: the one beside TOLVA_BIN)
#   BENCH_PORT=N      first of the eight ports to use (default 17970; N to N+7)
#   BENCH_ROUNDS=N    rounds (default 3)
#   BENCH_KEEP=1      keep the temporary directory (logs, raw results)
# and those of scripts/bench-flood.sh for the flood part.
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$PWD"
mode="${1:-all}"
case "$mode" in
  all | side) ;;
  flood) exec bash scripts/bench-flood.sh ;;
  idle) exec bash scripts/bench-idle.sh ;;
  idle10k) BENCH_IDLE_CONNECTIONS=10000 exec bash scripts/bench-idle.sh ;;
  cost) exec bash scripts/bench-cost.sh ;;
  start) exec bash scripts/bench-start.sh ;;
  *)
    echo "usage: bash scripts/bench.sh [all|side|flood|idle|idle10k|cost|start]" >&2
    exit 2
    ;;
esac
out="$repo/build/bench"
mkdir -p "$out"
rounds="${BENCH_ROUNDS:-3}"
port0="${BENCH_PORT:-17970}"

say() { printf 'bench: %s\n' "$*" >&2; }
die() {
  say "$*"
  exit 1
}

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# --- what the run needs ---------------------------------------------------------------

need=()
for pkg in fingerd xinetd; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || need+=("$pkg")
done
if [ "${#need[@]}" -gt 0 ]; then
  say "installing ${need[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${need[@]}" >/dev/null
fi
fingerd=/usr/sbin/in.fingerd
xinetd=/usr/sbin/xinetd
if [ ! -x "$fingerd" ] || [ ! -x "$xinetd" ]; then
  die "in.fingerd or xinetd missing after install"
fi

say "building fingerload and refresponder"
for prog in fingerload refresponder; do
  c++ -O2 -std=c++20 -Wall -Wextra -Werror -o "$out/$prog" "bench/$prog.cpp"
done
load="$out/fingerload"

# shellcheck source=scripts/bench-server.sh
source "$repo/scripts/bench-server.sh"
[ -x "$tolva" ] || die "no server binary at $tolva"

for p in $(seq "$port0" $((port0 + 7))); do
  if ss -Htln "sport = :$p" | grep -q .; then
    die "port $p is in use; pick others with BENCH_PORT=N"
  fi
done
tolva_port=$port0
netkit_port=$((port0 + 1))
ref_port=$((port0 + 2))
window_port=$((port0 + 3))
sessions_port=$((port0 + 4))
winsess_port=$((port0 + 5))
tolvad_port=$((port0 + 6))
tolvad64_port=$((port0 + 7))
# Many sessions at once come with --sessions; a binary without it has no such row.
sessions=no
if "$tolva" --help 2>&1 | grep -q -- '--sessions N'; then
  sessions=yes
else
  say "this tolva has no --sessions: no sessions row"
fi
daemon=no
if [ -x "$tolvad" ]; then
  daemon=yes
else
  say "no tolvad at $tolvad: no tolvad rows"
fi

tmp="$(mktemp -d /tmp/tolva-bench.XXXXXX)"
# shellcheck source=scripts/bench-lib.sh
source "$repo/scripts/bench-lib.sh"

# --- the three servers ----------------------------------------------------------------

mkdir -p "$tmp/tolva" "$tmp/netkit" "$tmp/ref"
cp samples/Finger.dat "$tmp/tolva/Finger.dat"
# What the sample file's [joe] section must come back as: its text, CR LF, 0x12, a zero byte.
printf '\r\nJoe Bloggs - out today, back on Monday.\r\n\r\n\x12\0' >"$tmp/tolva.expect"

(cd "$tmp/tolva" && exec "$tolva" --headless --port "$tolva_port" >/dev/null 2>"$tmp/tolva.err") &
tolva_pid=$!
pids+=("$tolva_pid")
wait_listen "$tolva_port" || die "tolva does not listen on $tolva_port: $(cat "$tmp/tolva.err")"
rss_start=$(rss_kb "$tolva_pid")

if [ "$sessions" = yes ]; then
  mkdir -p "$tmp/sessions"
  cp samples/Finger.dat "$tmp/sessions/Finger.dat"
  (cd "$tmp/sessions" && exec "$tolva" --headless --port "$sessions_port" --sessions 64 \
    >/dev/null 2>"$tmp/sessions.err") &
  sessions_pid=$!
  pids+=("$sessions_pid")
  wait_listen "$sessions_port" ||
    die "tolva --sessions 64 does not listen on $sessions_port: $(cat "$tmp/sessions.err")"
fi

rss_tolvad=""
if [ "$daemon" = yes ]; then
  mkdir -p "$tmp/tolvad" "$tmp/tolvad-64"
  cp samples/Finger.dat "$tmp/tolvad/Finger.dat"
  cp samples/Finger.dat "$tmp/tolvad-64/Finger.dat"
  (cd "$tmp/tolvad" && exec "$tolvad" --port "$tolvad_port" >/dev/null 2>"$tmp/tolvad.err") &
  tolvad_pid=$!
  pids+=("$tolvad_pid")
  wait_listen "$tolvad_port" || die "tolvad does not listen on $tolvad_port: $(cat "$tmp/tolvad.err")"
  rss_tolvad=$(rss_kb "$tolvad_pid")
  (cd "$tmp/tolvad-64" && exec "$tolvad" --port "$tolvad64_port" --sessions 64 \
    >/dev/null 2>"$tmp/tolvad-64.err") &
  tolvad64_pid=$!
  pids+=("$tolvad64_pid")
  wait_listen "$tolvad64_port" ||
    die "tolvad --sessions 64 does not listen on $tolvad64_port: $(cat "$tmp/tolvad-64.err")"
fi

cat >"$tmp/netkit/xinetd.conf" <<EOF
defaults
{
    instances      = UNLIMITED
    per_source     = UNLIMITED
    cps            = 1000000 1
    log_type       = FILE $tmp/netkit/xinetd.log
    log_on_success =
    log_on_failure =
}
service tolva-bench-finger
{
    type        = UNLISTED
    id          = tolva-bench-finger
    port        = $netkit_port
    bind        = 127.0.0.1
    socket_type = stream
    protocol    = tcp
    wait        = no
    user        = nobody
    server      = $fingerd
    disable     = no
}
EOF
"$xinetd" -dontfork -f "$tmp/netkit/xinetd.conf" -pidfile "$tmp/netkit/xinetd.pid" \
  >"$tmp/netkit/xinetd.out" 2>&1 &
pids+=("$!")
wait_listen "$netkit_port" || die "xinetd does not listen on $netkit_port"

"$out/refresponder" --port "$ref_port" --reply-file "$tmp/tolva.expect" --lifetime-s 1800 &
pids+=("$!")
wait_listen "$ref_port" || die "refresponder does not listen on $ref_port"

# The same server with its window, on a display of its own: Xvfb on a display number it
# picks itself, openbox as the window manager, the toolkit's X11 platform.
window=no
if command -v Xvfb >/dev/null 2>&1 && command -v openbox >/dev/null 2>&1; then
  : >"$tmp/xvfb.display"
  Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp 5>"$tmp/xvfb.display" \
    >"$tmp/xvfb.log" 2>&1 &
  pids+=("$!")
  for _ in $(seq 100); do
    [ -s "$tmp/xvfb.display" ] && break
    sleep 0.1
  done
  [ -s "$tmp/xvfb.display" ] || die "Xvfb did not start: $(cat "$tmp/xvfb.log")"
  display=":$(head -1 "$tmp/xvfb.display")"
  # openbox keeps a log and its sessions in the cache folder: the temporary one, not the user's.
  DISPLAY=$display XDG_CACHE_HOME="$tmp/cache" openbox >"$tmp/openbox.log" 2>&1 &
  pids+=("$!")
  # A window mapped before the window manager is ready may never be shown.
  if command -v xprop >/dev/null 2>&1; then
    for _ in $(seq 100); do
      DISPLAY=$display xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
      sleep 0.1
    done
  else
    sleep 2
  fi
  mkdir -p "$tmp/window"
  cp samples/Finger.dat "$tmp/window/Finger.dat"
  (cd "$tmp/window" && DISPLAY=$display exec env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY \
    "$tolva" --port "$window_port" >/dev/null 2>"$tmp/window.err") &
  window_pid=$!
  pids+=("$window_pid")
  wait_listen "$window_port" || die "tolva (window) does not listen on $window_port: $(cat "$tmp/window.err")"
  if command -v xdotool >/dev/null 2>&1; then
    for _ in $(seq 100); do
      DISPLAY=$display xdotool search --onlyvisible --name '^Tolva - Finger Server$' >/dev/null 2>&1 && break
      sleep 0.1
    done
    DISPLAY=$display xdotool search --onlyvisible --name '^Tolva - Finger Server$' >/dev/null 2>&1 ||
      die "tolva (window): no main window on $display"
  fi
  window=yes
  if [ "$sessions" = yes ]; then
    mkdir -p "$tmp/winsess"
    cp samples/Finger.dat "$tmp/winsess/Finger.dat"
    (cd "$tmp/winsess" && DISPLAY=$display exec env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY \
      "$tolva" --port "$winsess_port" --sessions 64 >/dev/null 2>"$tmp/winsess.err") &
    winsess_pid=$!
    pids+=("$winsess_pid")
    wait_listen "$winsess_port" ||
      die "tolva --sessions 64 (window) does not listen on $winsess_port: $(cat "$tmp/winsess.err")"
  fi
else
  say "Xvfb or openbox missing: no window-mode row"
fi

# Every server's reply is checked byte for byte: ours and the responder's against the
# expected bytes, netkit's against its own first reply (it has no such user and says so).
"$load" --port "$netkit_port" -n 1 --save-first "$tmp/netkit.expect" >/dev/null ||
  die "netkit gave no reply"
warm=(tolva:$tolva_port:tolva ref:$ref_port:tolva netkit:$netkit_port:netkit)
[ "$window" = yes ] && warm+=("window:$window_port:tolva")
[ "$sessions" = yes ] && warm+=("sessions:$sessions_port:tolva")
[ "$window" = yes ] && [ "$sessions" = yes ] && warm+=("winsess:$winsess_port:tolva")
[ "$daemon" = yes ] && warm+=("tolvad:$tolvad_port:tolva" "tolvad-64:$tolvad64_port:tolva")
for s in "${warm[@]}"; do
  IFS=: read -r name port exp <<<"$s"
  "$load" --port "$port" -n 200 --expect-file "$tmp/$exp.expect" >"$tmp/warm.$name" ||
    die "$name: warm-up failed: $(tail -1 "$tmp/warm.$name")"
done
rss_warm=$(rss_kb "$tolva_pid")

# --- interleaved rounds ---------------------------------------------------------------

# Exchanges per run. Ours answers one session at a time and, when a connection arrives
# while the previous client socket is still there, ends that session after a 500 ms pause;
# with more than one client at a time that pause is the whole story, so those runs are
# short and their timeout long. A connection it never gets to in time counts as failed.
run_args() { # server concurrency
  case "$1:$2" in
    tolva:1 | window:1 | tolvad:1) echo "-n 5000 --timeout-ms 5000" ;;
    tolva:8) echo "-n 16 --timeout-ms 30000" ;;
    tolva:32) echo "-n 32 --timeout-ms 30000" ;; # listen backlog 3: SYNs wait for retries
    tolva:128) echo "-n 128 --timeout-ms 30000" ;;
    sessions:1 | winsess:1 | tolvad-64:1) echo "-n 5000 --timeout-ms 5000" ;;
    sessions:* | winsess:* | tolvad-64:*) echo "-n 10000 --timeout-ms 10000" ;;
    netkit:1) echo "-n 1000 --timeout-ms 5000" ;;
    netkit:*) echo "-n 2000 --timeout-ms 10000" ;;
    ref:*) echo "-n 10000 --timeout-ms 5000" ;;
  esac
}
port_of() {
  case "$1" in
    tolva) echo "$tolva_port" ;;
    netkit) echo "$netkit_port" ;;
    ref) echo "$ref_port" ;;
    window) echo "$window_port" ;;
    sessions) echo "$sessions_port" ;;
    winsess) echo "$winsess_port" ;;
    tolvad) echo "$tolvad_port" ;;
    tolvad-64) echo "$tolvad64_port" ;;
  esac
}
expect_of() { case "$1" in netkit) echo "$tmp/netkit.expect" ;; *) echo "$tmp/tolva.expect" ;; esac; }

results="$tmp/results.txt"
: >"$results"
t_start=$(date +%s)
for round in $(seq "$rounds"); do
  for c in 1 8 32 128; do
    servers=(tolva netkit ref)
    if [ "$sessions" = yes ]; then servers+=(sessions); fi
    if [ "$c" = 1 ] && [ "$window" = yes ]; then servers+=(window); fi
    if [ "$window" = yes ] && [ "$sessions" = yes ] && { [ "$c" = 1 ] || [ "$c" = 32 ]; }; then
      servers+=(winsess)
    fi
    if [ "$daemon" = yes ]; then
      servers+=(tolvad-64)
      if [ "$c" = 1 ]; then servers+=(tolvad); fi
    fi
    for k in $(seq 0 $((${#servers[@]} - 1))); do
      # A different server goes first in each round.
      s=${servers[$(((k + round) % ${#servers[@]}))]}
      # shellcheck disable=SC2046 # run_args is a list of words
      line=$("$load" --port "$(port_of "$s")" -c "$c" $(run_args "$s" "$c") \
        --expect-file "$(expect_of "$s")" | grep '^RESULT' || true)
      [ -n "$line" ] || die "$s c=$c: no result"
      echo "round=$round server=$s $line" >>"$results"
      say "round $round c=$c $s: $(echo "$line" | cut -d' ' -f3-)"
      kill -0 "$tolva_pid" 2>/dev/null || die "tolva is gone (after $s c=$c round $round)"
      if [ "$window" = yes ]; then
        kill -0 "$window_pid" 2>/dev/null || die "tolva (window) is gone (after $s c=$c round $round)"
      fi
      if [ "$sessions" = yes ]; then
        kill -0 "$sessions_pid" 2>/dev/null || die "tolva --sessions 64 is gone (after $s c=$c round $round)"
      fi
      if [ "$window" = yes ] && [ "$sessions" = yes ]; then
        kill -0 "$winsess_pid" 2>/dev/null ||
          die "tolva --sessions 64 (window) is gone (after $s c=$c round $round)"
      fi
      if [ "$daemon" = yes ]; then
        kill -0 "$tolvad_pid" 2>/dev/null || die "tolvad is gone (after $s c=$c round $round)"
        kill -0 "$tolvad64_pid" 2>/dev/null || die "tolvad --sessions 64 is gone (after $s c=$c round $round)"
      fi
    done
  done
done

# The window once a burst is over: it must show the burst's last session, the counter at the
# burst's count (warm-up, rounds and this burst). A picture for the record, when ImageMagick is there.
window_shot=""
if [ "$window" = yes ]; then
  "$load" --port "$window_port" -n 1000 --expect-file "$tmp/tolva.expect" >/dev/null ||
    die "tolva (window): the last burst failed"
  sleep 1
  if [ -x /usr/bin/import ] && command -v xdotool >/dev/null 2>&1; then
    window_shot="$out/window-after-burst.png"
    wid=$(DISPLAY=$display xdotool search --onlyvisible --name '^Tolva - Finger Server$' | head -1)
    DISPLAY=$display /usr/bin/import -window "$wid" "$window_shot" 2>/dev/null || window_shot=""
  fi
fi

# --- soak: RSS over 20,000 sequential exchanges ---------------------------------------

rss_before_soak=$(rss_kb "$tolva_pid")
soak=$("$load" --port "$tolva_port" -n 20000 --timeout-ms 5000 --expect-file "$tmp/tolva.expect" |
  grep '^RESULT')
rss_after_soak=$(rss_kb "$tolva_pid")
t_end=$(date +%s)
log_bytes=$(stat -c %s "$tmp/tolva/Tolva.log")

kill -TERM "$tolva_pid"
tolva_status=0
wait "$tolva_pid" || tolva_status=$?
# Reaped: that number must never be signalled again.
kept=()
for pid in "${pids[@]}"; do [ "$pid" = "$tolva_pid" ] || kept+=("$pid"); done
pids=("${kept[@]}")
end_record=no
grep -aq 'Total connections=' "$tmp/tolva/Tolva.log" && end_record=yes

# --- the table ------------------------------------------------------------------------

cpu=$(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
printf '\nTolva loopback benchmark, %s\n' "$(date -u '+%Y-%m-%d %H:%M UTC')"
printf 'machine: %s CPUs (nproc), %s, kernel %s\n' "$(nproc)" "$cpu" "$(uname -r)"
printf 'medians of %s interleaved rounds; ok = replies byte-identical to the expected reply\n\n' \
  "$rounds"

awk -v soak="$soak" -v rs="$rss_start" -v rw="$rss_warm" -v rb="$rss_before_soak" \
  -v ra="$rss_after_soak" -v secs=$((t_end - t_start)) -v logb="$log_bytes" \
  -v st="$tolva_status" -v er="$end_record" -v shot="$window_shot" -v sess="$sessions" \
  -v daemon="$daemon" -v rd="$rss_tolvad" "$bench_awk_lib"'
function ratio(a, b) { return b > 0 ? sprintf("%.3g", a / b) : "-" }
function ms(x) { return x < 0 ? "-" : sprintf("%.3f", x) }
{
  s = kv($0, "server"); c = kv($0, "c"); key = s SUBSEP c
  rate[key] = rate[key] " " kv($0, "rate")
  p50[key] = p50[key] " " kv($0, "p50_ms")
  p99[key] = p99[key] " " kv($0, "p99_ms")
  n[key] += kv($0, "n"); ok[key] += kv($0, "ok"); fl[key] += kv($0, "failed")
  sh[key] += kv($0, "short"); mm[key] += kv($0, "mismatch")
}
END {
  ns = split("tolva sessions tolvad tolvad-64 netkit ref window winsess", names, " "); split("1 8 32 128", cs, " ")
  printf "%-3s %-9s %10s %9s %9s %8s  %-27s\n", "C", "server", "ex/s", "p50 ms", "p99 ms", "", "exchanges: ok/failed/short/mismatch"
  for (ci = 1; ci <= 4; ci++) {
    c = cs[ci]
    for (si = 1; si <= ns; si++) {
      key = names[si] SUBSEP c
      if (!(key in n)) continue
      R[names[si], c] = median(rate[key])
      printf "%-3s %-9s %10.2f %9s %9s %8s  %d: %d/%d/%d/%d\n", c, names[si], R[names[si], c],
        ms(median(p50[key])), ms(median(p99[key])), "", n[key], ok[key], fl[key], sh[key], mm[key]
      P99[names[si], c] = median(p99[key])
      BAD[names[si], c] = fl[key] + sh[key] + mm[key]
    }
  }
  printf "(tolva at C > 1: a connection arriving while the previous client socket exists ends that\n"
  printf " session after a 500 ms pause; short = ended without its reply, failed = reset, or not\n"
  printf " answered within the 30 s timeout; listen backlog 3; sessions: tolva --sessions 64;\n"
  printf " window: with its window shown; winsess: the window with --sessions 64;\n"
  printf " tolvad: tolvad, at C = 1; tolvad-64: tolvad --sessions 64)\n"
  printf "\n%-3s %14s %14s %14s %16s %14s\n", "C", "tolva/netkit", "tolva/ref", "netkit/ref",
    "sessions/netkit", "sessions/ref"
  for (ci = 1; ci <= 4; ci++) {
    c = cs[ci]
    printf "%-3s %14s %14s %14s %16s %14s\n", c, ratio(R["tolva", c], R["netkit", c]),
      ratio(R["tolva", c], R["ref", c]), ratio(R["netkit", c], R["ref", c]),
      ratio(R["sessions", c], R["netkit", c]), ratio(R["sessions", c], R["ref", c])
  }
  if (daemon == "yes") {
    printf "\n%-3s %14s %20s\n", "C", "tolvad/tolva", "tolvad-64/sessions"
    for (ci = 1; ci <= 4; ci++) {
      c = cs[ci]
      printf "%-3s %14s %20s\n", c, c == 1 ? ratio(R["tolvad", c], R["tolva", c]) : "-",
        ratio(R["tolvad-64", c], R["sessions", c])
    }
  }
  printf "\ntolva RSS (VmRSS): at start %d kB, after warm-up %d kB, before soak %d kB, after soak %d kB\n", rs, rw, rb, ra
  if (daemon == "yes") printf "tolvad RSS (VmRSS): at start %d kB (%.2fx tolva'"'"'s)\n", rd, (rs > 0 ? rd / rs : 0)
  printf "soak: %s ok of %s sequential exchanges, %.1f ex/s, p50 %s ms, p99 %s ms, max %s ms\n",
    kv(soak, "ok"), kv(soak, "n"), kv(soak, "rate"), ms(kv(soak, "p50_ms")), ms(kv(soak, "p99_ms")), ms(kv(soak, "max_ms"))
  printf "Tolva.log grew to %d bytes; tolva exit status %d after SIGTERM, end record written: %s\n", logb, st, er
  printf "rounds took %d s\n", secs
  printf "\ntargets:\n"
  t1 = R["tolva", 1]; printf "  C=1 tolva >= 15x netkit:        %s (%sx)\n", (R["netkit", 1] > 0 && t1 / R["netkit", 1] >= 15) ? "met" : "NOT met", ratio(t1, R["netkit", 1])
  printf "  C=1 tolva >= 0.6x ref:          %s (%sx)\n", (R["ref", 1] > 0 && t1 / R["ref", 1] >= 0.6) ? "met" : "NOT met", ratio(t1, R["ref", 1])
  printf "  C=1 tolva p99 <= 1 ms:          %s (%s ms)\n", (P99["tolva", 1] >= 0 && P99["tolva", 1] <= 1.0) ? "met" : "NOT met", ms(P99["tolva", 1])
  g = ra - rb; printf "  RSS flat within 2 MB over soak: %s (%+d kB)\n", (g <= 2048 && g >= -2048) ? "met" : "NOT met", g
  if (sess == "yes") {
    s32 = R["sessions", 32]; s1 = R["sessions", 1]
    printf "  C=32 sessions >= 3x netkit:     %s (%sx)\n", (R["netkit", 32] > 0 && s32 / R["netkit", 32] >= 3) ? "met" : "NOT met", ratio(s32, R["netkit", 32])
    printf "  C=32 sessions >= 0.4x ref:      %s (%sx)\n", (R["ref", 32] > 0 && s32 / R["ref", 32] >= 0.4) ? "met" : "NOT met", ratio(s32, R["ref", 32])
    printf "  C=32 sessions none failed/short: %s (%d)\n", BAD["sessions", 32] == 0 ? "met" : "NOT met", BAD["sessions", 32]
    printf "  C=32 sessions p99 <= 50 ms:     %s (%s ms)\n", (P99["sessions", 32] >= 0 && P99["sessions", 32] <= 50) ? "met" : "NOT met", ms(P99["sessions", 32])
    printf "  C=1 sessions no slower than tolva: %s (%sx)\n", (t1 > 0 && s1 >= t1) ? "met" : "NOT met", ratio(s1, t1)
  } else {
    printf "  sessions: not measured (this tolva has no --sessions)\n"
  }
  if (daemon == "yes") {
    d1 = R["tolvad", 1]; d32 = R["tolvad-64", 32]
    printf "  C=1 tolvad no slower than tolva: %s (%sx)\n", (t1 > 0 && d1 >= t1) ? "met" : "NOT met", ratio(d1, t1)
    printf "  C=32 tolvad-64 no slower than sessions: %s (%sx)\n", (R["sessions", 32] > 0 && d32 >= R["sessions", 32]) ? "met" : "NOT met", ratio(d32, R["sessions", 32])
    printf "  C=32 tolvad-64 none failed/short: %s (%d)\n", BAD["tolvad-64", 32] == 0 ? "met" : "NOT met", BAD["tolvad-64", 32]
    printf "  tolvad RSS at start <= half of tolva'"'"'s: %s (%d of %d kB)\n", (rd > 0 && rd * 2 <= rs) ? "met" : "NOT met", rd, rs
  } else {
    printf "  tolvad: not measured (no tolvad)\n"
  }
  if (("window" SUBSEP 1) in n) {
    w1 = R["window", 1]
    printf "  C=1 window >= 0.5x tolva:       %s (%sx)\n", (t1 > 0 && w1 / t1 >= 0.5) ? "met" : "NOT met", ratio(w1, t1)
    printf "  C=1 window p99 <= 1 ms:         %s (%s ms)\n", (P99["window", 1] >= 0 && P99["window", 1] <= 1.0) ? "met" : "NOT met", ms(P99["window", 1])
    if (("winsess" SUBSEP 32) in n) {
      p32 = P99["sessions", 32]; w32 = P99["winsess", 32]
      printf "  C=32 winsess p99 <= 1.5x sessions: %s (%s ms, %sx)\n", (p32 > 0 && w32 >= 0 && w32 <= 1.5 * p32) ? "met" : "NOT met", ms(w32), ratio(w32, p32)
      printf "  C=32 winsess none failed/short: %s (%d)\n", BAD["winsess", 32] == 0 ? "met" : "NOT met", BAD["winsess", 32]
    }
    if (shot != "") printf "  the window after the last burst: %s\n", shot
  } else {
    printf "  window mode: not measured (no Xvfb or openbox)\n"
  }
}' "$results"

if [ "${BENCH_KEEP:-0}" = 1 ]; then
  cp "$results" "$out/last-results.txt"
fi

if [ "$mode" = all ]; then
  cleanup
  trap - EXIT
  TOLVA_BIN="$tolva" bash scripts/bench-flood.sh
  TOLVA_BIN="$tolva" bash scripts/bench-idle.sh
  TOLVA_BIN="$tolva" BENCH_IDLE_CONNECTIONS=10000 bash scripts/bench-idle.sh
  TOLVA_BIN="$tolva" bash scripts/bench-cost.sh
  TOLVA_BIN="$tolva" TOLVAD_BIN="$tolvad" bash scripts/bench-start.sh
fi
