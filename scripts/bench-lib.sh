# Shared by scripts/bench.sh and the bench-*.sh parts (sourced after they set tmp, the
# temporary directory, and defined say): the processes to end, the clean-up, two probes and
# the awk functions of the reports.
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  if [ "${BENCH_KEEP:-0}" = 1 ]; then
    say "kept $tmp"
  else
    rm -rf "$tmp"
  fi
}
trap cleanup EXIT

# Waits (at most 5 s) until something listens on 127.0.0.1:$1.
wait_listen() {
  local _
  for _ in $(seq 50); do
    ss -Htln "sport = :$1" | grep -q . && return 0
    sleep 0.1
  done
  return 1
}

rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }

# The awk functions the reports share, put before a report's own program:
#   awk "$bench_awk_lib"'...'
# kv(line, key): the value of key=value in a line of fingerload's; median(list): the median of
# a list of numbers separated by spaces.
bench_awk_lib='
function kv(line, key,    i, n, f, p) {
  n = split(line, f, " ")
  for (i = 1; i <= n; i++) { split(f[i], p, "="); if (p[1] == key) return p[2] }
  return ""
}
function median(list,    n, v, i, j, t) {
  n = split(list, v, " ")
  for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] + 0 < v[i] + 0) { t = v[i]; v[i] = v[j]; v[j] = t }
  return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
}
'
