#!/usr/bin/env bash
# Idle connections held, run by hand (`bash scripts/bench.sh idle` and `idle10k`, or at the end
# of a full `bash scripts/bench.sh`): our server with --sessions 1024 while 1,000 connections
# from 127.0.0.3 sit in sessions and send nothing (`fingerload --silent`), as idle or hostile
# clients do; with BENCH_IDLE_CONNECTIONS=10000, --sessions 16384 while 10,000 do. The server
# is given --idle-timeout 300, so that none of them is cut off by the idle time while the run
# measures. It gives the server's RSS (VmRSS) before and while they are held, its threads
# and descriptors, and whether a client on 127.0.0.1 is still answered within 100 ms
# meanwhile; another client's rate at C = 1 and C = 32, with the server's CPU time per
# exchange, before the idle connections come and while they are held (medians of three runs
# each); then SIGTERM with the sessions open. Everything stays on the machine. About a minute.
#
# Environment:
#   TOLVA_BIN=path              the server to measure (default: build build/bench/tolva-build)
#   BENCH_PORT=N                the port (default 17980)
#   BENCH_IDLE_CONNECTIONS=N    connections held (default 1000)
#   BENCH_IDLE_SESSIONS=N       --sessions of the server (default 1024; 16384 above 1,000 held)
#   BENCH_KEEP=1                keep the temporary directory (logs, raw results)
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$PWD"
out="$repo/build/bench"
mkdir -p "$out"
port="${BENCH_PORT:-17980}"
held="${BENCH_IDLE_CONNECTIONS:-1000}"
if [ "$held" -gt 1000 ]; then sessions_default=16384; else sessions_default=1024; fi
sessions="${BENCH_IDLE_SESSIONS:-$sessions_default}"
# The memory allowed while they are held: 64 MB for 1,000, 100 MB for more.
if [ "$held" -gt 1000 ]; then rss_target_kb=102400; else rss_target_kb=65536; fi
probes=100

say() { printf 'bench-idle: %s\n' "$*" >&2; }
die() {
  say "$*"
  exit 1
}

c++ -O2 -std=c++20 -Wall -Wextra -Werror -o "$out/fingerload" bench/fingerload.cpp
load="$out/fingerload"
# shellcheck source=scripts/bench-server.sh
source "$repo/scripts/bench-server.sh"
[ -x "$tolva" ] || die "no server binary at $tolva"
if ! "$tolva" --help 2>&1 | grep -q -- '--sessions N'; then
  say "this tolva has no --sessions: one session at a time holds one idle connection; nothing to measure"
  exit 0
fi
if ss -Htln "sport = :$port" | grep -q .; then
  die "port $port is in use; pick another with BENCH_PORT=N"
fi

tmp="$(mktemp -d /tmp/tolva-idle.XXXXXX)"
# shellcheck source=scripts/bench-lib.sh
source "$repo/scripts/bench-lib.sh"
threads_of() { awk '/^Threads:/ { print $2 }' "/proc/$1/status"; }
# Microseconds of CPU time the process has used, user and system, all its threads (utime
# and stime of /proc/PID/stat, in clock ticks: 10 ms at 100 a second).
tick_us=$((1000000 / $(getconf CLK_TCK)))
cpu_us_of() {
  sed 's/.*) //' "/proc/$1/stat" | awk -v t="$tick_us" '{ printf "%.0f\n", ($12 + $13) * t }'
}
# Another client's runs, at C = 1 and at C = 32, three each, interleaved: one line a run,
# "held=H c=C rate=R p99_ms=P cpu_us=U ok=O n=N", appended to $tmp/rates.
rate_runs() { # held
  local round c n line cpu0 cpu1 ok
  for round in 1 2 3; do
    for c in 1 32; do
      [ "$c" = 1 ] && n=3000 || n=6000
      cpu0=$(cpu_us_of "$server_pid")
      line=$("$load" --port "$port" -n "$n" -c "$c" --timeout-ms 5000 \
        --expect-file "$tmp/expect" | grep '^RESULT' || true)
      cpu1=$(cpu_us_of "$server_pid")
      [ -n "$line" ] || die "the rate run (C = $c) gave no result"
      ok=$(kv "$line" ok)
      echo "held=$1 c=$c rate=$(kv "$line" rate) p99_ms=$(kv "$line" p99_ms)" \
        "cpu_us=$(awk -v d=$((cpu1 - cpu0)) -v ok="$ok" 'BEGIN { printf "%.1f", (ok > 0 ? d / ok : 0) }')" \
        "ok=$ok n=$(kv "$line" n)" >>"$tmp/rates"
    done
  done
}
fds_of() { find "/proc/$1/fd" -mindepth 1 -maxdepth 1 | wc -l; }
kv() { tr ' ' '\n' <<<"$1" | awk -F= -v k="$2" '$1 == k { print $2 }'; }

printf '\r\nJoe Bloggs - out today, back on Monday.\r\n\r\n\x12\0' >"$tmp/expect"
mkdir -p "$tmp/server"
cp samples/Finger.dat "$tmp/server/Finger.dat"
(
  ulimit -n $((sessions + 256)) 2>/dev/null || true
  cd "$tmp/server" && exec "$tolva" --headless --port "$port" --sessions "$sessions" \
    --idle-timeout 300 >/dev/null 2>"$tmp/server/stderr.txt"
) &
server_pid=$!
pids+=("$server_pid")
wait_listen "$port" || die "the server does not listen on $port: $(cat "$tmp/server/stderr.txt")"
"$load" --port "$port" -n 1 --expect-file "$tmp/expect" >/dev/null || die "no warm-up reply"
rss_start=$(rss_kb "$server_pid")
fds_start=$(fds_of "$server_pid")
: >"$tmp/rates"
rate_runs 0

# The holder needs a descriptor for each connection; the default soft limit may be 1024.
(
  ulimit -n $((held + 256)) 2>/dev/null || true
  exec "$load" --port "$port" --source 127.0.0.3 --silent -n "$held" -c "$held" \
    --timeout-ms 120000 --budget-ms 120000
) >"$tmp/holder.out" 2>&1 &
holder_pid=$!
pids+=("$holder_pid")
t0=$(date +%s)
while [ "$(fds_of "$server_pid")" -lt $((fds_start + held)) ]; do
  [ $(($(date +%s) - t0)) -lt 60 ] || die "only $(($(fds_of "$server_pid") - fds_start)) of $held connections held after 30 s: $(cat "$tmp/server/stderr.txt")"
  kill -0 "$holder_pid" 2>/dev/null || die "the holder ended: $(cat "$tmp/holder.out")"
  sleep 0.2
done
took=$(($(date +%s) - t0))
sleep 1
rss_held=$(rss_kb "$server_pid")
fds_held=$(fds_of "$server_pid")
threads_held=$(threads_of "$server_pid")

probe=$("$load" --port "$port" -n "$probes" -c 1 --timeout-ms 5000 --within-ms 100 \
  --expect-file "$tmp/expect" | grep '^RESULT' || true)
[ -n "$probe" ] || die "the probe gave no result"
rss_probe=$(rss_kb "$server_pid")
kill -0 "$holder_pid" 2>/dev/null || die "the holder ended before the probe did: $(cat "$tmp/holder.out")"
rate_runs "$held"
fds_rates=$(fds_of "$server_pid")
kill -0 "$holder_pid" 2>/dev/null || die "the holder ended before the rate runs did: $(cat "$tmp/holder.out")"

# SIGTERM with every idle session still open.
t_term=$(date +%s%N)
kill -TERM "$server_pid"
status=0
wait "$server_pid" || status=$?
term_ms=$((($(date +%s%N) - t_term) / 1000000))
forget_pid() {
  local kept=() pid
  for pid in "${pids[@]}"; do [ "$pid" = "$1" ] || kept+=("$pid"); done
  pids=("${kept[@]}")
}
forget_pid "$server_pid"
wait "$holder_pid" || true # its connections were ended by the server
forget_pid "$holder_pid"
end_record=no
grep -aq 'Total connections=' "$tmp/server/Tolva.log" && end_record=yes

printf '\nTolva idle-connections benchmark, %s\n' "$(date -u '+%Y-%m-%d %H:%M UTC')"
printf 'machine: %s CPUs (nproc), kernel %s\n' "$(nproc)" "$(uname -r)"
printf 'server: %s --headless --sessions %s --idle-timeout 300\n\n' "$tolva" "$sessions"
printf 'idle connections held: %d from 127.0.0.3 (all in sessions after %d s)\n' "$held" "$took"
printf 'RSS (VmRSS): at start %d kB, with them held %d kB (%+d kB, %.1f kB each), after the probe %d kB\n' \
  "$rss_start" "$rss_held" $((rss_held - rss_start)) "$(awk -v a="$rss_held" -v b="$rss_start" -v n="$held" 'BEGIN { printf "%.1f", (a - b) / n }')" "$rss_probe"
printf 'threads: %s; descriptors: %d at start, %d with them held\n' "$threads_held" "$fds_start" "$fds_held"
printf '127.0.0.1 meanwhile: %s of %s answered, %s within 100 ms; p50 %s ms, p99 %s ms, max %s ms\n' \
  "$(kv "$probe" ok)" "$(kv "$probe" n)" "$(kv "$probe" ok_within)" "$(kv "$probe" p50_ms)" \
  "$(kv "$probe" p99_ms)" "$(kv "$probe" max_ms)"
printf 'SIGTERM with the sessions open: exit status %d after %d ms, end record written: %s\n' \
  "$status" "$term_ms" "$end_record"
printf '\nanother client on 127.0.0.1, medians of 3 runs (descriptors after the runs: %d)\n' "$fds_rates"
awk "$bench_awk_lib"'
{
  key = kv($0, "held") SUBSEP kv($0, "c")
  if (!(key in seen)) { seen[key] = 1; order[++keys] = key }
  rate[key] = rate[key] " " kv($0, "rate"); p99[key] = p99[key] " " kv($0, "p99_ms")
  cpu[key] = cpu[key] " " kv($0, "cpu_us"); ok[key] += kv($0, "ok"); n[key] += kv($0, "n")
}
END {
  printf "%-4s %-5s %10s %9s %12s  %s\n", "C", "held", "ex/s", "p99 ms", "CPU us/ex", "ok/n"
  for (i = 1; i <= keys; i++) {
    key = order[i]; split(key, hc, SUBSEP)
    R[hc[1] > 0, hc[2]] = median(rate[key])
    printf "%-4s %-5s %10.1f %9.3f %12.1f  %d/%d\n", hc[2], hc[1], median(rate[key]),
      median(p99[key]), median(cpu[key]), ok[key], n[key]
  }
  for (c = 1; c <= 32; c += 31) {
    ratio = R[0, c] > 0 ? R[1, c] / R[0, c] : 0
    printf "C=%d: with them held %.2fx the rate without\n", c, ratio
    printf "%s%s", ratio, (c == 1 ? " " : "\n") >ratios
  }
}' ratios="$tmp/ratios" "$tmp/rates"
read -r ratio1 ratio32 <"$tmp/ratios"
printf '\ntargets:\n'
[ "$rss_held" -le "$rss_target_kb" ] && r=met || r="NOT met"
printf '  RSS with %d idle connections held <= %d MB: %s (%d kB)\n' "$held" $((rss_target_kb / 1024)) "$r" "$rss_held"
if [ "$held" -gt 1000 ]; then
  awk -v p="$(kv "$probe" p99_ms)" 'BEGIN { exit !(p < 5) }' && r=met || r="NOT met"
  printf '  another client answered at p99 under 5 ms meanwhile: %s (%s ms)\n' "$r" "$(kv "$probe" p99_ms)"
fi
[ "$(kv "$probe" ok_within)" = "$probes" ] && r=met || r="NOT met"
printf '  another client answered within 100 ms meanwhile: %s (%s of %s)\n' "$r" \
  "$(kv "$probe" ok_within)" "$probes"
for pair in "1 $ratio1" "32 $ratio32"; do
  read -r c ratio <<<"$pair"
  awk -v r="$ratio" 'BEGIN { exit !(r >= 0.8) }' && r=met || r="NOT met"
  printf '  C=%s with them held >= 0.8x the rate without: %s (%.2fx)\n' "$c" "$r" "$ratio"
done
