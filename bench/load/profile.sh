#!/usr/bin/env bash
# Profiles tandor-server under one load case of bench/load.sh: perf when hardware counters are
# readable, otherwise callgrind on a shorter run. Prints the hottest symbols and keeps the raw
# profile in OUT (default /tmp/tandor-profile).
#
# Usage: bench/load/profile.sh [path/to/tandor-server] [h1_200|h1_501|h2_tls]
# Environment: SERVER_CPUS [0]  LOAD_CPUS [1]  DURATION seconds [10]  CONNECTIONS [64]
#   H2_CONNECTIONS [16]  H2_STREAMS [10]  OUT [/tmp/tandor-profile]  TOP lines shown [40]
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$(dirname "$here")")
server_bin=$(realpath "${1:-$root/build/tandor-server}")
load_case=${2:-h1_200}
OUT=${OUT:-/tmp/tandor-profile}
TOP=${TOP:-40}

mkdir -p "$OUT"
# Under callgrind the server needs a while to write its profile after the signal.
STOP_WAIT=${STOP_WAIT:-60}
source "$here/common.sh"

if perf stat -e instructions true >/dev/null 2>&1; then tool=perf; else tool=callgrind; fi
[ $tool = callgrind ] && DURATION=$((DURATION < 5 ? DURATION : 5))

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -subj /CN=localhost -keyout "$tmp/key.pem" -out "$tmp/cert.pem" 2>/dev/null
read -r http https <<<"$(python3 "$here/helper.py" ports 2)"
wrap=()
[ $tool = callgrind ] && wrap=(valgrind --tool=callgrind "--callgrind-out-file=$OUT/callgrind.out")
env -u HOST -u PORT -u TLS_HOST -u TLS_PORT -u TLS_CERTIFICATE -u TLS_PRIVATE_KEY \
  taskset -c "$SERVER_CPUS" "${wrap[@]}" "$server_bin" --scheme http --scheme https \
  --host 127.0.0.1 --port "$http" --tls-port "$https" --tls-certificate "$tmp/cert.pem" \
  --tls-key "$tmp/key.pem" </dev/null >/dev/null 2>"$tmp/server.log" &
pid=$!
started+=("$pid")
for _ in $(seq 600); do
  grep -q "Serving tandor at https://" "$tmp/server.log" && break
  kill -0 "$pid" 2>/dev/null || { cat "$tmp/server.log" >&2; exit 1; }
  sleep 0.05
done

get=/data/lumatrix-interfaces/logical-interface=1/
case $load_case in
  h1_200) load=(wrk -t1 -c "$CONNECTIONS" -d "${DURATION}s" "http://127.0.0.1:$http$get") ;;
  h1_501) load=(env WRK_METHOD=DELETE wrk -t1 -c "$CONNECTIONS" -d "${DURATION}s"
    -s "$here/wrk.lua" "http://127.0.0.1:$http/data/lumatrix-interfaces/routes/") ;;
  h2_tls) load=(h2load -c "$H2_CONNECTIONS" -m "$H2_STREAMS" -D "$DURATION"
    "https://127.0.0.1:$https$get") ;;
  *) echo "unknown case $load_case" >&2 && exit 2 ;;
esac
bounded=(timeout -k 5 $((DURATION + 60)))

if [ $tool = perf ]; then
  "${bounded[@]}" perf record -F 2000 -g -p "$pid" -o "$OUT/perf.data" -- sleep "$DURATION" \
    2>"$tmp/perf.log" &
  recorder=$!
  perf stat -e task-clock,instructions,cycles,context-switches -p "$pid" -- sleep "$DURATION" \
    2>"$OUT/perf-stat.txt" &
  counter=$!
  "${bounded[@]}" taskset -c "$LOAD_CPUS" "${load[@]}" |
    grep -E "Requests/sec|requests in|finished in|RESULT|^requests:"
  wait "$recorder" "$counter"
  # Long template names padded to the widest one: cut them to a readable width.
  report() { perf report -i "$OUT/perf.data" --stdio -g none "$@" 2>/dev/null |
    grep -E '^ +[0-9.]+%' | sed 's/  \+- \+- *$//' | cut -c1-200 || true; }
  echo "== self time by symbol"
  report --no-children --sort symbol | head -n "$TOP"
  echo "== self time by shared object"
  report --no-children --sort dso | head -n 15
  echo "== time including callees, server functions"
  report --children --sort symbol | grep -E 'tandor::|sendmsg|recvfrom|epoll_wait' | head -n "$TOP"
  echo "== counters over the same run"
  grep -E 'task-clock|instructions|cycles|context-switches' "$OUT/perf-stat.txt"
else
  "${bounded[@]}" taskset -c "$LOAD_CPUS" "${load[@]}" | grep -E "Requests/sec|finished in|RESULT"
  kill -INT "$pid"
  wait "$pid" || true
  started=()
  callgrind_annotate "$OUT/callgrind.out" 2>/dev/null | head -n $((TOP + 20)) || true
fi
