#!/usr/bin/env bash
# The flood scenario of the loopback benchmark, run by hand (`bash scripts/bench.sh flood`,
# or at the end of a full `bash scripts/bench.sh`). While one address (127.0.0.2) opens
# connections that each send a query and close at once, at none, 1, 5, 20 and 100 a second,
# a client on 127.0.0.1 asks once every half second; the table shows how many of those
# questions were answered (byte for byte), how many within a second, and the median and p99
# time to the answer. Every row has a server of its own, once as it starts by default and
# once with --per-source-rate 2, and where the binary has --sessions also with --sessions 64
# alone and with the rate. Then the silent pattern: 127.0.0.2's connections send nothing
# and hold their session until the server ends it (`fingerload --silent`), at 1, 5, 20 and
# 100 a second, against the default, --per-source-rate 2 and 10, --sessions 64 alone and with
# --per-source-rate 10, and --sessions 1024 with --per-source-rate 10, the last once more for
# 75 s at 20 a second (past the 60 s idle time of many sessions); and where the binary has
# --per-source-sessions, each many-sessions server also with a share of 8 (--sessions 64) or
# 16 (--sessions 1024) sessions for one address. Then the drip pattern: 127.0.0.2's
# connections send one byte every 0.9 s (never a line end) and hold their sessions as long
# as they may, at 5, 20 and 100 a second, against the many-sessions servers with and without
# the share, and once more for 120 s at 10 a second (within the rate of 10) against
# --sessions 1024, long enough for the drips of one address to fill every session of a server
# that lets a session drip as long as it likes. Then a minute of the 100/s flood against a server with --per-source-rate 2, its
# RSS sampled every 10 s.
# Everything stays on the machine: Linux loopback takes any 127/8 address as a source.
#
# Environment:
#   TOLVA_BIN=path           the server to measure (default: build build/bench/tolva-build)
#   BENCH_BASELINE_BIN=path  also the rows without the option for this server, labelled
#                            "baseline" (an earlier build, to compare with)
#   BENCH_PORT=N             the port (default 17975)
#   BENCH_FLOOD_SECONDS=N    seconds of each row (default 12: 24 questions)
#   BENCH_SOAK_SECONDS=N     seconds of the RSS run (default 60)
#   BENCH_FLOOD_PATTERNS=... the patterns to run, of "query silent drip" (default all)
#   BENCH_FLOOD_LONG_SECONDS=N  seconds of the long silent row (default 75)
#   BENCH_FLOOD_DRIP_SECONDS=N  seconds of the long drip row (default 120)
#   BENCH_KEEP=1             keep the temporary directory (logs, raw results)
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$PWD"
out="$repo/build/bench"
mkdir -p "$out"
port="${BENCH_PORT:-17975}"
secs="${BENCH_FLOOD_SECONDS:-12}"
soak_secs="${BENCH_SOAK_SECONDS:-60}"
long_secs="${BENCH_FLOOD_LONG_SECONDS:-75}"
drip_secs="${BENCH_FLOOD_DRIP_SECONDS:-120}"
rates=(0 1 5 20 100)
silent_rates=(1 5 20 100)
option_rate=2
patterns="${BENCH_FLOOD_PATTERNS:-query silent drip}"
drip_rates=(5 20 100)

say() { printf 'bench-flood: %s\n' "$*" >&2; }
die() {
  say "$*"
  exit 1
}

c++ -O2 -std=c++20 -Wall -Wextra -Werror -o "$out/fingerload" bench/fingerload.cpp
load="$out/fingerload"
# shellcheck source=scripts/bench-server.sh
source "$repo/scripts/bench-server.sh"
[ -x "$tolva" ] || die "no server binary at $tolva"
baseline=""
if [ -n "${BENCH_BASELINE_BIN:-}" ]; then
  baseline="$(realpath "$BENCH_BASELINE_BIN")"
  [ -x "$baseline" ] || die "no baseline binary at $baseline"
fi
sessions=no
if "$tolva" --help 2>&1 | grep -q -- '--sessions N'; then
  sessions=yes
else
  say "this tolva has no --sessions: no sessions rows"
fi
if ss -Htln "sport = :$port" | grep -q .; then
  die "port $port is in use; pick another with BENCH_PORT=N"
fi

tmp="$(mktemp -d /tmp/tolva-flood.XXXXXX)"
# shellcheck source=scripts/bench-lib.sh
source "$repo/scripts/bench-lib.sh"
# Forgets a reaped process: its number must never be signalled again.
forget() {
  local kept=() pid
  for pid in "${pids[@]}"; do [ "$pid" = "$1" ] || kept+=("$pid"); done
  pids=("${kept[@]}")
}

printf '\r\nJoe Bloggs - out today, back on Monday.\r\n\r\n\x12\0' >"$tmp/expect"

# Starts a server in a directory of its own: start_server dir binary args...; sets server_pid.
start_server() {
  local dir=$1 bin=$2
  shift 2
  mkdir -p "$dir"
  cp samples/Finger.dat "$dir/Finger.dat"
  (cd "$dir" && exec "$bin" --headless --port "$port" "$@" >/dev/null 2>"$dir/stderr.txt") &
  server_pid=$!
  pids+=("$server_pid")
  wait_listen "$port" || die "the server does not listen on $port: $(cat "$dir/stderr.txt")"
  "$load" --port "$port" -n 1 --expect-file "$tmp/expect" >/dev/null || die "no warm-up reply"
  # The warm-up used one of 127.0.0.1's connections; a second gives the bucket back in full.
  sleep 1
}
stop_server() {
  kill -TERM "$server_pid"
  wait "$server_pid" || die "the server ended with status $?"
  forget "$server_pid"
}
# The flood, in the background: flood rate seconds [pattern]; sets flood_pid. A query is sent
# and the connection closed at once; a silent connection sends nothing and is held until the
# server ends it (or the row is long over).
start_flood() {
  local how=(-c 1000 --send-only --timeout-ms 3000)
  [[ "${3:-query}" == silent* ]] && how=(-c 4000 --silent --timeout-ms $((($2 + 10) * 1000)))
  [[ "${3:-query}" == drip* ]] && how=(-c 4000 --drip-ms 900 --timeout-ms $((($2 + 10) * 1000)))
  "$load" --source 127.0.0.2 --port "$port" --rate "$1" -n $(($1 * $2)) "${how[@]}" \
    >"$tmp/flood.out" &
  flood_pid=$!
  pids+=("$flood_pid")
}
# The server arguments of a row's label: default (or baseline), or parts joined by "+" of
# rate-R (--per-source-rate R), sessions-N (--sessions N) and share-M (--per-source-sessions M).
label_args() {
  local part args=()
  case "$1" in default | baseline) return ;; esac
  IFS=+ read -ra parts <<<"$1"
  for part in "${parts[@]}"; do
    case "$part" in
      rate-*) args+=(--per-source-rate "${part#rate-}") ;;
      sessions-*) args+=(--sessions "${part#sessions-}") ;;
      share-*) args+=(--per-source-sessions "${part#share-}") ;;
    esac
  done
  echo "${args[@]}"
}
# What the log says of the flood: the connections refused (from the summary lines) and the
# sessions 127.0.0.2 got.
log_counts() {
  local refused sessions
  refused=$(grep -ao 'Per-source rate: refused [0-9]*[^,]*\(, [0-9]* more\)\?' "$1/Tolva.log" |
    awk '{ s += $4; if ($(NF) == "more") s += $(NF - 1) } END { print s + 0 }')
  # And those refused for their source's share: "refused N ... from A, N from B, N more from ...".
  refused=$((refused + $(grep -a 'Per-source sessions (' "$1/Tolva.log" |
    grep -oE 'refused [0-9]+|, [0-9]+ (from|more)' | grep -oE '[0-9]+' |
    awk '{ s += $1 } END { print s + 0 }')))
  sessions=$(grep -ac 'Connected to finger client:  IP \[127\.0\.0\.2\]' "$1/Tolva.log" || true)
  echo "refused=$refused flood_sessions=$sessions"
}

results="$tmp/results.txt"
: >"$results"
row=0
run_row() { # pattern label binary flood-rate
  local pattern=$1 label=$2 bin=$3 rate=$4 dir line
  row=$((row + 1))
  dir="$tmp/row$row"
  # shellcheck disable=SC2046 # label_args is a list of words
  start_server "$dir" "$bin" $(label_args "$label")
  [ "$rate" -gt 0 ] && start_flood "$rate" "$secs" "$pattern"
  line=$("$load" --port "$port" --rate 2 -n $((2 * secs)) -c 64 --timeout-ms 5000 \
    --within-ms 1000 --expect-file "$tmp/expect" | grep '^RESULT' || true)
  if [[ "$pattern" == silent* || "$pattern" == drip* ]]; then
    stop_server # its end closes the connections still held
    [ "$rate" -gt 0 ] && { wait "$flood_pid" || true; }
  else
    [ "$rate" -gt 0 ] && { wait "$flood_pid" || true; } # a flood's own failures are its business
    stop_server
  fi
  [ "$rate" -gt 0 ] && forget "$flood_pid"
  [ -n "$line" ] || die "$label flood $rate: no result"
  echo "pattern=$pattern label=$label flood=$rate $line $(log_counts "$dir")" >>"$results"
  say "$pattern $label, flood $rate/s: $(echo "$line" | cut -d' ' -f3-)"
}

query_labels=(default "rate-$option_rate")
silent_labels=(default rate-2 rate-10)
drip_labels=()
if [ "$sessions" = yes ]; then
  query_labels+=(sessions-64 "sessions-64+rate-$option_rate")
  silent_labels+=(sessions-64 sessions-64+rate-10 sessions-1024+rate-10)
  drip_labels+=(sessions-64+rate-10 sessions-1024+rate-10)
fi
# The share of one address, where the binary has it.
share=no
if "$tolva" --help 2>&1 | grep -q -- '--per-source-sessions M'; then
  share=yes
  query_labels+=("sessions-64+rate-$option_rate+share-8" "sessions-1024+rate-10+share-16")
  silent_labels+=(sessions-64+share-8 sessions-64+rate-10+share-8 sessions-1024+rate-10+share-16)
  drip_labels+=(sessions-64+rate-10+share-8 sessions-1024+rate-10+share-16)
else
  say "this tolva has no --per-source-sessions: no share rows"
fi
t_start=$(date +%s)
if [[ " $patterns " == *" query "* ]]; then
  for rate in "${rates[@]}"; do
    [ -z "$baseline" ] || run_row query baseline "$baseline" "$rate"
    for label in "${query_labels[@]}"; do run_row query "$label" "$tolva" "$rate"; done
  done
fi
if [[ " $patterns " == *" silent "* ]]; then
  for rate in "${silent_rates[@]}"; do
    for label in "${silent_labels[@]}"; do run_row silent "$label" "$tolva" "$rate"; done
  done
  # Past the 60 s idle time of many sessions: the sessions held reach their steady number.
  if [ "$sessions" = yes ]; then
    row_secs=$secs
    secs=$long_secs
    run_row "silent-${long_secs}s" sessions-1024+rate-10 "$tolva" 20
    [ "$share" = no ] || run_row "silent-${long_secs}s" sessions-1024+rate-10+share-16 "$tolva" 20
    secs=$row_secs
  fi
fi
if [[ " $patterns " == *" drip "* ]] && [ "${#drip_labels[@]}" -gt 0 ]; then
  for rate in "${drip_rates[@]}"; do
    for label in "${drip_labels[@]}"; do run_row drip "$label" "$tolva" "$rate"; done
  done
  row_secs=$secs
  secs=$drip_secs
  run_row "drip-${drip_secs}s" sessions-1024+rate-10 "$tolva" 10
  [ "$share" = no ] || run_row "drip-${drip_secs}s" sessions-1024+rate-10+share-16 "$tolva" 10
  secs=$row_secs
fi

# --- RSS over a minute of 100/s with the option on ------------------------------------

say "RSS: ${soak_secs} s of 100/s with --per-source-rate $option_rate"
soak_dir="$tmp/soak"
start_server "$soak_dir" "$tolva" --per-source-rate "$option_rate"
rss_start=$(rss_kb "$server_pid")
start_flood 100 "$soak_secs"
"$load" --port "$port" --rate 2 -n $((2 * soak_secs)) -c 64 --timeout-ms 5000 \
  --expect-file "$tmp/expect" >"$tmp/soak-probe.out" &
probe_pid=$!
pids+=("$probe_pid")
samples=""
rss_max=$rss_start
for _ in $(seq $((soak_secs / 10))); do
  sleep 10
  r=$(rss_kb "$server_pid")
  samples="$samples $r"
  [ "$r" -gt "$rss_max" ] && rss_max=$r
done
wait "$flood_pid" || true
forget "$flood_pid"
wait "$probe_pid" || true
forget "$probe_pid"
rss_end=$(rss_kb "$server_pid")
stop_server
soak_probe=$(grep '^RESULT' "$tmp/soak-probe.out" || true)
soak_flood=$(grep '^RESULT' "$tmp/flood.out" || true)
soak_log=$(log_counts "$soak_dir")
t_end=$(date +%s)

# --- the table ------------------------------------------------------------------------

printf '\nTolva flood benchmark, %s\n' "$(date -u '+%Y-%m-%d %H:%M UTC')"
printf 'machine: %s CPUs (nproc), kernel %s; %s s a row; 127.0.0.1 asks every 0.5 s\n' \
  "$(nproc)" "$(uname -r)" "$secs"
printf 'server: %s%s\n\n' "$tolva" "${baseline:+; baseline: $baseline}"
awk -v rs="$rss_start" -v re="$rss_end" -v rm="$rss_max" -v samples="$samples" \
  -v sp="$soak_probe" -v sf="$soak_flood" -v sl="$soak_log" -v secs=$((t_end - t_start)) \
  -v opt="rate-$option_rate" '
function kv(line, key,    i, n, f, p) {
  n = split(line, f, " ")
  for (i = 1; i <= n; i++) { split(f[i], p, "="); if (p[1] == key) return p[2] }
  return ""
}
function ms(x) { return x < 0 ? "-" : sprintf("%.1f", x) }
{
  key = kv($0, "pattern") SUBSEP kv($0, "label") SUBSEP kv($0, "flood")
  if (!(key in asked)) order[++rows] = key
  seen[kv($0, "label")] = 1
  asked[key] = kv($0, "n"); ok[key] = kv($0, "ok"); within[key] = kv($0, "ok_within")
  p50[key] = kv($0, "p50_ms"); p99[key] = kv($0, "p99_ms")
  refused[key] = kv($0, "refused"); fs[key] = kv($0, "flood_sessions")
}
END {
  printf "%-10s %-9s %-32s %10s %10s %10s %10s %9s %9s\n", "pattern", "flood/s", "server",
    "answered", "within 1s", "median ms", "p99 ms", "refused", "sessions"
  for (i = 1; i <= rows; i++) {
    key = order[i]; split(key, k, SUBSEP)
    printf "%-10s %-9s %-32s %10s %10s %10s %10s %9s %9s\n", k[1], k[3] == 0 ? "none" : k[3],
      k[2], ok[key] "/" asked[key], within[key] "/" asked[key], ms(p50[key]), ms(p99[key]),
      refused[key], fs[key]
  }
  printf "(query: 127.0.0.2 sends a query and closes at once; silent: it sends nothing and holds\n"
  printf " the connection until the server ends it; drip: it sends a byte every 0.9 s, never a\n"
  printf " line end, and holds the connection as long as it may; silent-Ns: a row of N seconds. answered:\n"
  printf " replies byte-identical to the expected one; sessions: the connections of 127.0.0.2\n"
  printf " that the server took as sessions; refused: those it closed at once. sessions-N:\n"
  printf " --sessions N; rate-R: --per-source-rate R; share-M: --per-source-sessions M)\n"
  printf "\nRSS (VmRSS) over %s: at start %d kB, every 10 s:%s, at the end %d kB\n",
    "the 100/s run with the option", rs, samples, re
  printf "  127.0.0.1 answered %s of %s (p50 %s ms, p99 %s ms); the flood sent %s; %s\n",
    kv(sp, "ok"), kv(sp, "n"), ms(kv(sp, "p50_ms")), ms(kv(sp, "p99_ms")), kv(sf, "ok"), sl
  printf "rows and RSS run took %d s\n", secs
  printf "\ntargets:\n"
  split("20 100", trates, " ")
  for (ri = 1; ri <= 2; ri++) {
    key = "query" SUBSEP opt SUBSEP trates[ri]
    if (!(key in asked)) continue
    f = asked[key] > 0 ? within[key] / asked[key] : 0
    printf "  %s at %3d/s: >= 90%% answered within 1 s: %s (%.0f%%)\n", opt, trates[ri],
      (f >= 0.9 ? "met" : "NOT met"), 100 * f
  }
  n = split("silent:rate-10 silent:sessions-64+rate-10 silent:sessions-1024+rate-10 silent:sessions-64+rate-10+share-8 silent:sessions-1024+rate-10+share-16 drip:sessions-64+rate-10 drip:sessions-1024+rate-10 drip:sessions-64+rate-10+share-8 drip:sessions-1024+rate-10+share-16", pick, " ")
  for (li = 1; li <= n; li++) {
    split(pick[li], pl, ":")
    key = pl[1] SUBSEP pl[2] SUBSEP 20
    if (!(key in asked)) continue
    f = asked[key] > 0 ? within[key] / asked[key] : 0
    printf "  %s 20/s, %s: answered within 1 s: %.0f%% (%s of %s)\n", pl[1], pl[2], 100 * f,
      within[key], asked[key]
  }
  for (key in asked) {
    split(key, k, SUBSEP)
    if (k[1] !~ /^(silent|drip)-/) continue
    f = asked[key] > 0 ? within[key] / asked[key] : 0
    printf "  %s %s/s, %s: answered within 1 s: %.0f%% (%s of %s)\n", k[1], k[3], k[2], 100 * f,
      within[key], asked[key]
  }
  if ("baseline" in seen) {
    a = ok["query" SUBSEP "default" SUBSEP 5]; b = ok["query" SUBSEP "baseline" SUBSEP 5]
    printf "  default at 5/s answers more than the baseline: %s (%s against %s)\n",
      (a + 0 > b + 0 ? "met" : "NOT met"), a, b
  } else {
    printf "  default at 5/s against an earlier build: set BENCH_BASELINE_BIN to compare\n"
  }
  g = re - rs
  printf "  RSS flat within 2 MB over the 100/s run: %s (%+d kB, highest %d kB)\n",
    (g <= 2048 && g >= -2048) ? "met" : "NOT met", g, rm
}' "$results"

if [ "${BENCH_KEEP:-0}" = 1 ]; then
  cp "$results" "$out/last-flood-results.txt"
fi
