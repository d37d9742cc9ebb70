#!/usr/bin/env bash
# How the two programs start, run by hand (`bash scripts/bench.sh start`, or at the end of a
# full `bash scripts/bench.sh`), timed from the outside by bench/startclock:
#   --version        fork, exec and exit of `tolva --version`, `tolvad --version` and /bin/true
#   first answer     fork and exec to the last byte of the first answer on 127.0.0.1, of
#                    `tolva --headless`, `tolvad` and the bare responder (bench/refresponder),
#                    with each one's RSS (VmRSS) right after it
#   SIGHUP window    for each delay after the exec (the moment the kernel replaced the
#                    process image), eight starts that get a SIGHUP then: the delay from which
#                    every one of them was a reload and none ended the program; before it the
#                    dynamic loader runs, and the signal's default action ends the program
# Medians of the runs. Everything stays on the machine. About two minutes.
#
# Environment:
#   TOLVA_BIN=path, TOLVAD_BIN=path   the programs (default: build build/bench/tolva-build)
#   BENCH_PORT=N                      the port (default 17985)
#   BENCH_RUNS=N                      runs of each timing (default 30)
#   BENCH_HUP_TO_US=N                 the longest delay tried for the SIGHUP (default 60000)
#   BENCH_KEEP=1                      keep the temporary directory
set -euo pipefail
cd "$(dirname "$0")/.."
repo="$PWD"
out="$repo/build/bench"
mkdir -p "$out"
port="${BENCH_PORT:-17985}"
runs="${BENCH_RUNS:-30}"
hup_to="${BENCH_HUP_TO_US:-60000}"

say() { printf 'bench-start: %s\n' "$*" >&2; }
die() {
  say "$*"
  exit 1
}

for prog in startclock refresponder; do
  c++ -O2 -std=c++20 -Wall -Wextra -Werror -o "$out/$prog" "bench/$prog.cpp"
done
clock="$out/startclock"
# shellcheck source=scripts/bench-server.sh
source "$repo/scripts/bench-server.sh"
[ -x "$tolva" ] || die "no server binary at $tolva"
[ -x "$tolvad" ] || die "no tolvad at $tolvad"
if ss -Htln "sport = :$port" | grep -q .; then
  die "port $port is in use; pick another with BENCH_PORT=N"
fi

tmp="$(mktemp -d /tmp/tolva-start.XXXXXX)"
# shellcheck source=scripts/bench-lib.sh
source "$repo/scripts/bench-lib.sh"
cp samples/Finger.dat "$tmp/Finger.dat"
printf '\r\nJoe Bloggs - out today, back on Monday.\r\n\r\n\x12\0' >"$tmp/reply"

kv() { sed -n "s/.*[[:space:]]$2=\([^[:space:]]*\).*/\1/p" <<<"$1"; }
result() { grep '^RESULT' || die "startclock gave no result"; }

declare -A version answer rss window
say "--version, $runs runs each"
version[true]=$("$clock" exit -n "$runs" --dir "$tmp" -- /bin/true | result)
version[tolva]=$("$clock" exit -n "$runs" --dir "$tmp" -- "$tolva" --version | result)
version[tolvad]=$("$clock" exit -n "$runs" --dir "$tmp" -- "$tolvad" --version | result)

say "exec to the first answer, $runs runs each"
answer[ref]=$("$clock" answer -n "$runs" --dir "$tmp" --port "$port" -- "$out/refresponder" \
  --port "$port" --reply-file "$tmp/reply" --lifetime-s 60 | result)
answer[tolva]=$("$clock" answer -n "$runs" --dir "$tmp" --port "$port" -- "$tolva" --headless \
  --port "$port" | result)
answer[tolvad]=$("$clock" answer -n "$runs" --dir "$tmp" --port "$port" -- "$tolvad" \
  --port "$port" | result)

for name in tolva tolvad; do
  say "SIGHUP after exec: $name, 8 starts a delay, 0.25 ms apart, until 4 ms of them all reload"
  if [ "$name" = tolva ]; then
    command=("$tolva" --headless --port "$port")
  else
    command=("$tolvad" --port "$port")
  fi
  "$clock" hup --dir "$tmp" --trials 8 --from-us 0 --to-us "$hup_to" --step-us 250 --streak 16 \
    -- "${command[@]}" >"$tmp/hup.$name"
  window[$name]=$(result <"$tmp/hup.$name")
done

printf '\nTolva start-up benchmark, %s\n' "$(date -u '+%Y-%m-%d %H:%M UTC')"
printf 'machine: %s CPUs (nproc), kernel %s\n' "$(nproc)" "$(uname -r)"
printf 'programs: %s, %s (%s and %s libraries mapped, ldd)\n\n' "$tolva" "$tolvad" \
  "$(ldd "$tolva" | wc -l)" "$(ldd "$tolvad" | wc -l)"
printf '%-22s %9s %9s %9s\n' "" "p10 ms" "p50 ms" "p90 ms"
row() { printf '%-22s %9s %9s %9s\n' "$1" "$(kv "$2" p10_ms)" "$(kv "$2" p50_ms)" "$(kv "$2" p90_ms)"; }
row "/bin/true" "${version[true]}"
row "tolva --version" "${version[tolva]}"
row "tolvad --version" "${version[tolvad]}"
row "ref: first answer" "${answer[ref]}"
row "tolva --headless: ans." "${answer[tolva]}"
row "tolvad: first answer" "${answer[tolvad]}"
printf '\nRSS (VmRSS) after the first answer: ref %s kB, tolva --headless %s kB, tolvad %s kB\n' \
  "$(kv "${answer[ref]}" rss_kb)" "$(kv "${answer[tolva]}" rss_kb)" "$(kv "${answer[tolvad]}" rss_kb)"
for name in tolva tolvad; do
  w=$(kv "${window[$name]}" window_us)
  last_bad=$(awk -F'[= ]' '/^delay_us/ && $4 != 8 { d = $2 } END { print d == "" ? "none" : d }' "$tmp/hup.$name")
  printf 'SIGHUP after exec, %-6s 8 of 8 reloads from %s us on (last delay with an end: %s us)\n' \
    "$name:" "$w" "$last_bad"
done

awk -v a="$(kv "${answer[tolvad]}" p50_ms)" -v r="$(kv "${answer[ref]}" p50_ms)" \
  -v dr="$(kv "${answer[tolvad]}" rss_kb)" -v tr="$(kv "${answer[tolva]}" rss_kb)" '
BEGIN {
  printf "\ntargets:\n"
  printf "  tolvad exec to first answer <= 3x ref: %s (%.2fx)\n", (r > 0 && a <= 3 * r) ? "met" : "NOT met", (r > 0 ? a / r : 0)
  printf "  tolvad RSS <= half of tolva --headless: %s (%.2fx)\n", (tr > 0 && dr * 2 <= tr) ? "met" : "NOT met", (tr > 0 ? dr / tr : 0)
}'
if [ "${BENCH_KEEP:-0}" = 1 ]; then
  for name in tolva tolvad; do cp "$tmp/hup.$name" "$out/hup-$name.txt"; done
fi
