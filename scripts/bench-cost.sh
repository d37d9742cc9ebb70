#!/usr/bin/env bash
# What an exchange costs, run by hand (`bash scripts/bench.sh cost`, or at the end of a full
# `bash scripts/bench.sh`): our server with --sessions 64 and the bare epoll responder
# (bench/refresponder) side by side at C = 32, three interleaved rounds of 30,000 exchanges
# each, giving the rate, p99, the server's CPU time per exchange (utime + stime of
# /proc/PID/stat) and its system calls per exchange (perf stat's count of raw_syscalls:sys_enter
# over a round of its own, so that the counting does not weigh on the CPU rounds). Then
# 512 clients at once against --sessions 1024, against --sessions 64 (where the listening
# queue's room is what counts) and against the responder: failures and p99.
# Everything stays on 127.0.0.1. A few minutes.
#
# Environment:
#   TOLVA_BIN=path     the server to measure (default: build build/bench/tolva-build)
#   BENCH_PORT=N       first of the three ports (default 17990; N to N+2)
#   BENCH_ROUNDS=N     rounds (default 3)
#   BENCH_KEEP=1       keep the temporary directory (logs, raw results)
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$PWD"
out="$repo/build/bench"
mkdir -p "$out"
port0="${BENCH_PORT:-17990}"
rounds="${BENCH_ROUNDS:-3}"

say() { printf 'bench-cost: %s\n' "$*" >&2; }
die() {
  say "$*"
  exit 1
}

for prog in fingerload refresponder; do
  c++ -O2 -std=c++20 -Wall -Wextra -Werror -o "$out/$prog" "bench/$prog.cpp"
done
load="$out/fingerload"
# shellcheck source=scripts/bench-server.sh
source "$repo/scripts/bench-server.sh"
[ -x "$tolva" ] || die "no server binary at $tolva"
for p in "$port0" $((port0 + 1)) $((port0 + 2)); do
  if ss -Htln "sport = :$p" | grep -q .; then
    die "port $p is in use; pick others with BENCH_PORT=N"
  fi
done
tolva_port=$port0
ref_port=$((port0 + 1))
big_port=$((port0 + 2))
counting=perf
if ! perf stat -e raw_syscalls:sys_enter -- true >/dev/null 2>&1; then
  counting=none
  say "perf cannot count raw_syscalls:sys_enter here (not installed, or not permitted): no system call counts"
fi

tmp="$(mktemp -d /tmp/tolva-cost.XXXXXX)"
# shellcheck source=scripts/bench-lib.sh
source "$repo/scripts/bench-lib.sh"
tick_us=$((1000000 / $(getconf CLK_TCK)))
cpu_us_of() {
  sed 's/.*) //' "/proc/$1/stat" | awk -v t="$tick_us" '{ printf "%.0f\n", ($12 + $13) * t }'
}
kv() { tr ' ' '\n' <<<"$1" | awk -F= -v k="$2" '$1 == k { print $2 }'; }
forget() {
  local kept=() pid
  for pid in "${pids[@]}"; do [ "$pid" = "$1" ] || kept+=("$pid"); done
  pids=("${kept[@]}")
}

printf '\r\nJoe Bloggs - out today, back on Monday.\r\n\r\n\x12\0' >"$tmp/expect"

# Starts the server or the responder on a port: start name port [server args]; sets pid_of_<name>.
start() {
  local name=$1 port=$2
  shift 2
  if [ "$name" = ref ]; then
    "$out/refresponder" --port "$port" --reply-file "$tmp/expect" --lifetime-s 1800 &
  else
    mkdir -p "$tmp/$name"
    cp samples/Finger.dat "$tmp/$name/Finger.dat"
    (cd "$tmp/$name" && exec "$tolva" --headless --port "$port" "$@" >/dev/null \
      2>"$tmp/$name/stderr.txt") &
  fi
  local pid=$!
  pids+=("$pid")
  wait_listen "$port" || die "$name does not listen on $port"
  "$load" --port "$port" -n 2000 -c 32 --expect-file "$tmp/expect" >/dev/null ||
    die "$name: warm-up failed"
  printf -v "pid_of_$name" '%s' "$pid"
}
stop() { # name
  local var="pid_of_$1"
  kill -TERM "${!var}"
  wait "${!var}" || true
  forget "${!var}"
}

# One round of C = 32 against a server: "name=N rate=R p99_ms=P cpu_us=U ok=O n=N".
round() { # name port
  local var="pid_of_$1" n=30000 cpu0 cpu1 line
  cpu0=$(cpu_us_of "${!var}")
  line=$("$load" --port "$2" -n "$n" -c 32 --timeout-ms 5000 --expect-file "$tmp/expect" |
    grep '^RESULT' || true)
  cpu1=$(cpu_us_of "${!var}")
  [ -n "$line" ] || die "$1: no result"
  echo "name=$1 rate=$(kv "$line" rate) p99_ms=$(kv "$line" p99_ms)" \
    "cpu_us=$(awk -v d=$((cpu1 - cpu0)) -v ok="$(kv "$line" ok)" 'BEGIN { printf "%.1f", (ok > 0 ? d / ok : 0) }')" \
    "ok=$(kv "$line" ok) n=$n"
}
# System calls an exchange over a round of its own, counted by perf.
syscalls() { # name port
  local var="pid_of_$1" n=20000 perf_pid calls
  perf stat -e raw_syscalls:sys_enter -p "${!var}" -o "$tmp/perf.$1" &
  perf_pid=$!
  sleep 0.5
  "$load" --port "$2" -n "$n" -c 32 --timeout-ms 5000 --expect-file "$tmp/expect" >/dev/null ||
    die "$1: the counted round failed"
  kill -INT "$perf_pid"
  wait "$perf_pid" || true
  calls=$(awk '/raw_syscalls:sys_enter/ { gsub(",", "", $1); print $1 }' "$tmp/perf.$1")
  awk -v c="$calls" -v n="$n" 'BEGIN { printf "%.1f\n", c / n }'
}

start tolva "$tolva_port" --sessions 64
start ref "$ref_port"
: >"$tmp/rounds"
for r in $(seq "$rounds"); do
  if [ $((r % 2)) = 1 ]; then order="tolva ref"; else order="ref tolva"; fi
  for name in $order; do
    [ "$name" = tolva ] && p=$tolva_port || p=$ref_port
    line=$(round "$name" "$p")
    echo "$line" >>"$tmp/rounds"
    say "round $r: $line"
  done
done
sys_tolva=-
sys_ref=-
if [ "$counting" = perf ]; then
  sys_tolva=$(syscalls tolva "$tolva_port")
  sys_ref=$(syscalls ref "$ref_port")
fi

# 512 at once against --sessions 1024, --sessions 64 and the responder.
start big "$big_port" --sessions 1024
: >"$tmp/c512"
for r in $(seq "$rounds"); do
  for name in big tolva ref; do
    case $name in big) p=$big_port ;; tolva) p=$tolva_port ;; *) p=$ref_port ;; esac
    line=$("$load" --port "$p" -n 30000 -c 512 --timeout-ms 10000 --expect-file "$tmp/expect" |
      grep '^RESULT' || true)
    [ -n "$line" ] || die "$name c=512: no result"
    echo "name=$name $line" >>"$tmp/c512"
    say "c=512 round $r $name: $(echo "$line" | cut -d' ' -f3-)"
  done
done
stop big
stop tolva
stop ref

printf '\nTolva cost of an exchange, %s\n' "$(date -u '+%Y-%m-%d %H:%M UTC')"
printf 'machine: %s CPUs (nproc), kernel %s; server: %s\n' "$(nproc)" "$(uname -r)" "$tolva"
printf 'C = 32, %s interleaved rounds of 30,000, medians; sessions: --sessions 64; ref: bench/refresponder\n\n' "$rounds"
awk -v st="$sys_tolva" -v sr="$sys_ref" "$bench_awk_lib"'
{
  k = kv($0, "name"); rate[k] = rate[k] " " kv($0, "rate"); p99[k] = p99[k] " " kv($0, "p99_ms")
  cpu[k] = cpu[k] " " kv($0, "cpu_us"); ok[k] += kv($0, "ok"); n[k] += kv($0, "n")
}
END {
  printf "%-9s %10s %9s %12s %14s  %s\n", "server", "ex/s", "p99 ms", "CPU us/ex", "syscalls/ex", "ok/n"
  split("tolva ref", names, " ")
  for (i = 1; i <= 2; i++) {
    k = names[i]; C[k] = median(cpu[k])
    printf "%-9s %10.1f %9.3f %12.1f %14s  %d/%d\n", (k == "tolva" ? "sessions" : k),
      median(rate[k]), median(p99[k]), C[k], (k == "tolva" ? st : sr), ok[k], n[k]
  }
  ratio = C["ref"] > 0 ? C["tolva"] / C["ref"] : 0
  printf "\ntargets:\n"
  printf "  CPU per exchange <= 1.6x the responder: %s (%.2fx)\n", (ratio > 0 && ratio <= 1.6) ? "met" : "NOT met", ratio
  if (st != "-") printf "  syscalls per exchange <= 20: %s (%s)\n", (st + 0 <= 20) ? "met" : "NOT met", st
  else printf "  syscalls per exchange: not counted (no perf)\n"
}' "$tmp/rounds"
printf '\nC = 512, 30,000 exchanges a round, %s rounds, medians\n' "$rounds"
awk "$bench_awk_lib"'
{
  k = kv($0, "name"); rate[k] = rate[k] " " kv($0, "rate"); p99[k] = p99[k] " " kv($0, "p99_ms")
  mx[k] = mx[k] " " kv($0, "max_ms"); ok[k] += kv($0, "ok"); n[k] += kv($0, "n")
  bad[k] += kv($0, "failed") + kv($0, "short") + kv($0, "mismatch")
}
END {
  printf "%-14s %10s %9s %9s  %s\n", "server", "ex/s", "p99 ms", "max ms", "ok/failed+short+mismatch of n"
  split("big tolva ref", names, " ")
  split("sessions-1024 sessions-64 ref", labels, " ")
  for (i = 1; i <= 3; i++) {
    k = names[i]
    printf "%-14s %10.1f %9.3f %9.3f  %d/%d of %d\n", labels[i], median(rate[k]),
      median(p99[k]), median(mx[k]), ok[k], bad[k], n[k]
  }
  printf "\ntargets:\n"
  printf "  C=512 --sessions 1024 none failed/short: %s (%d)\n", bad["big"] == 0 ? "met" : "NOT met", bad["big"]
}' "$tmp/c512"

if [ "${BENCH_KEEP:-0}" = 1 ]; then
  cp "$tmp/rounds" "$out/last-cost-rounds.txt"
  cp "$tmp/c512" "$out/last-cost-c512.txt"
fi
