#!/usr/bin/env bash
# Hand-run load benchmark of tandor-server against a reference nginx that gives the same fixed
# replies. Both servers are pinned to the same core(s), the load generators to others; one table
# of throughput, latency, memory and start-up figures with ratios and targets is printed.
#
# Usage: bench/load.sh [path/to/tandor-server]      (default: build/tandor-server)
# Environment (defaults in brackets):
#   SERVER_CPUS [0]  LOAD_CPUS [1]  DURATION seconds per run [10]  WARMUP seconds [2]
#   CONNECTIONS HTTP/1.1 connections [64]  H2_CONNECTIONS [16]  H2_STREAMS per connection [10]
#   IDLE_CONNECTIONS [1000]  STARTUP_RUNS [7]  REPEATS of each load run, median shown [3]
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
server_bin=$(realpath "${1:-$root/build/tandor-server}")
WARMUP=${WARMUP:-2}
IDLE_CONNECTIONS=${IDLE_CONNECTIONS:-1000}
STARTUP_RUNS=${STARTUP_RUNS:-7}
REPEATS=${REPEATS:-3}
helper=(python3 "$here/load/helper.py")

GET_PATH=/data/lumatrix-interfaces/logical-interface=1/
DELETE_PATH=/data/lumatrix-interfaces/routes/
MISSING_PATH=/nothing

log() { printf '%s\n' "$*" >&2; }
die() {
  log "load: $*"
  exit 1
}

"$root/scripts/deps.sh" bench >&2
[ -x "$server_bin" ] || die "no executable server at $server_bin (build it first)"
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
# 1,000 idle connections plus the helper's own sockets need more than the usual 1024 descriptors.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
[ "$(ulimit -n)" -gt $((IDLE_CONNECTIONS + 100)) ] || die "descriptor limit $(ulimit -n) too low"

source "$here/load/common.sh"
trap 'exit 129' HUP

cpu_count() { taskset -c "$1" nproc; }
load_threads=$(cpu_count "$LOAD_CPUS")
# The reference runs one worker per server core, as the server runs one loop per core.
server_threads=$(cpu_count "$SERVER_CPUS")
pin_server=(taskset -c "$SERVER_CPUS")
pin_load=(taskset -c "$LOAD_CPUS")
bounded=(timeout -k 5 $((DURATION + WARMUP + 60)))
results=$tmp/results.tsv
notes=$tmp/notes.txt
: >"$results"
: >"$notes"
record() { printf '%s\t%s\t%s\n' "$1" "$2" "$3" >>"$results"; }
note() { printf '%s\n' "$*" >>"$notes"; }
field() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$2"; }
us_to_ms() { awk -v u="$1" 'BEGIN { printf "%.3f", u / 1000 }'; }

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
log "load: certificate"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 \
  -keyout "$tmp/key.pem" -out "$tmp/cert.pem" 2>/dev/null

read -r t_http t_https n_http n_https st_http st_https sn_http sn_https <<<"$("${helper[@]}" ports 8)"
t_sock=$tmp/tandor.sock
n_sock=$tmp/nginx.sock

# nginx_conf NAME HTTP_PORT HTTPS_PORT SOCKET: a config with its own pid file and temp paths.
nginx_conf() {
  local dir=$tmp/$1 user_line=""
  mkdir -p "$dir"
  # As root the workers would otherwise switch to an unprivileged user.
  [ "$(id -u)" -eq 0 ] && user_line="user $(id -un) $(id -gn);"
  cat >"$dir/nginx.conf" <<EOF
$user_line
daemon off;
master_process on;
worker_processes $server_threads;
worker_rlimit_nofile $((IDLE_CONNECTIONS + 4096));
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections $((IDLE_CONNECTIONS + 2048)); }
http {
  access_log off;
  server_tokens off;
  client_body_temp_path $dir/client_body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  # Same idle limit as the server's cleanup timeout; no cap on requests per connection.
  keepalive_timeout 10s;
  keepalive_requests 100000000;
  types { }
  server {
    listen 127.0.0.1:$2;
    listen unix:$4;
    listen 127.0.0.1:$3 ssl http2;
    ssl_protocols TLSv1.2 TLSv1.3;
    ssl_certificate $tmp/cert.pem;
    ssl_certificate_key $tmp/key.pem;
    location = $GET_PATH {
      default_type application/yang-data+json;
      return 200 "";
    }
    # The server answers its 501 with the operation's produced type.
    location = $DELETE_PATH {
      default_type application/yang-data+json;
      if (\$request_method = DELETE) {
        return 501 "\"operation orvex_lumatrix_interfaces.DeleteDataLumatrixInterfacesRoutes has not yet been implemented\"\n";
      }
      return 405;
    }
    location = $MISSING_PATH {
      default_type application/json;
      return 404 '{"code":404,"message":"path /nothing was not found"}';
    }
  }
}
EOF
  echo "$dir/nginx.conf"
}

tandor_args() { # HTTP_PORT HTTPS_PORT SOCKET
  echo --scheme http --scheme https --scheme unix --host 127.0.0.1 --port "$1" --tls-port "$2" \
    --socket-path "$3" --tls-certificate "$tmp/cert.pem" --tls-key "$tmp/key.pem"
}
clean_env=(env -u HOST -u PORT -u TLS_HOST -u TLS_PORT -u TLS_CERTIFICATE -u TLS_PRIVATE_KEY
  -u TLS_CA_CERTIFICATE)

log "load: starting tandor-server ($server_bin) and nginx on cpu $SERVER_CPUS"
# shellcheck disable=SC2046
"${clean_env[@]}" "${pin_server[@]}" "$server_bin" $(tandor_args "$t_http" "$t_https" "$t_sock") \
  </dev/null >/dev/null 2>"$tmp/tandor.log" &
tandor_pid=$!
started+=("$tandor_pid")
main_conf=$(nginx_conf nginx "$n_http" "$n_https" "$n_sock")
"${pin_server[@]}" "$nginx_bin" -p "$tmp/nginx" -c "$main_conf" -e "$tmp/nginx/error.log" \
  </dev/null >/dev/null 2>"$tmp/nginx/stderr.log" &
nginx_pid=$!
started+=("$nginx_pid")

wait_up() { # NAME PID LOGFILE PATTERN...
  local name=$1 pid=$2 file=$3 p ok
  shift 3
  for _ in $(seq 200); do
    kill -0 "$pid" 2>/dev/null || die "$name exited early: $(tail -5 "$file")"
    ok=1
    for p in "$@"; do grep -q -- "$p" "$file" 2>/dev/null || ok=0; done
    [ $ok -eq 1 ] && return 0
    sleep 0.05
  done
  die "$name did not come up: $(tail -5 "$file")"
}
wait_up tandor-server "$tandor_pid" "$tmp/tandor.log" "Serving tandor at unix://" \
  "Serving tandor at http://" "Serving tandor at https://"
nginx_up() { # PID HTTP_PORT SOCKET ERROR_LOG: waits until it answers on both
  for _ in $(seq 200); do
    curl -s -o /dev/null "http://127.0.0.1:$2/" && [ -S "$3" ] && return 0
    kill -0 "$1" 2>/dev/null || die "nginx exited early: $(cat "$4")"
    sleep 0.05
  done
  die "nginx did not come up: $(cat "$4")"
}
nginx_up "$nginx_pid" "$n_http" "$n_sock" "$tmp/nginx/error.log"
workers_of() { # NGINX_MASTER_PID -> its worker PIDs, comma-separated, once all have started
  local children=()
  for _ in $(seq 200); do
    read -r -a children <"/proc/$1/task/$1/children" || true
    [ ${#children[@]} -ge "$server_threads" ] && break
    sleep 0.05
  done
  [ ${#children[@]} -ge "$server_threads" ] ||
    die "nginx started ${#children[@]} of $server_threads workers"
  (IFS=,; echo "${children[*]}")
}
nginx_workers=$(workers_of "$nginx_pid")
nginx_pids=$nginx_pid,$nginx_workers

# Status line and body of each request, over every transport, must match byte for byte.
log "load: checking replies"
expected_body_501='"operation orvex_lumatrix_interfaces.DeleteDataLumatrixInterfacesRoutes has not yet been implemented"'
printf '' >"$tmp/expect-200"
printf '%s\n' "$expected_body_501" >"$tmp/expect-501"
printf '%s' '{"code":404,"message":"path /nothing was not found"}' >"$tmp/expect-404"
check() { # SERVER TRANSPORT METHOD PATH STATUS -- curl target arguments
  local server=$1 transport=$2 method=$3 path=$4 status=$5 got out=$tmp/body
  shift 6
  got=$(curl -s -k -X "$method" -o "$out" -D "$tmp/headers" -w '%{http_code} %{size_header}' \
    "$@" 2>&1) || true
  local header_bytes=${got#* }
  got=${got%% *}
  if [ "$got" != "$status" ] || ! cmp -s "$out" "$tmp/expect-$status"; then
    log "load: $server over $transport: $method $path gave $got, body:"
    od -c "$out" | head -5 >&2
    die "replies differ from the reference; not benchmarking"
  fi
  local ctype
  ctype=$(tr -d '\r' <"$tmp/headers" | sed -n 's/^[Cc]ontent-[Tt]ype: *//p' | tail -1)
  note "check $server $transport $method $path -> $got, Content-Type: ${ctype:-none}," \
    "header bytes: $header_bytes"
}
for server in tandor nginx; do
  if [ $server = tandor ]; then http=$t_http https=$t_https sock=$t_sock; else
    http=$n_http https=$n_https sock=$n_sock
  fi
  for req in "GET $GET_PATH 200" "DELETE $DELETE_PATH 501" "GET $MISSING_PATH 404"; do
    read -r method path status <<<"$req"
    check $server tcp "$method" "$path" "$status" -- "http://127.0.0.1:$http$path"
    check $server unix "$method" "$path" "$status" -- --unix-socket "$sock" "http://localhost$path"
    check $server h2-tls "$method" "$path" "$status" -- --http2 "https://127.0.0.1:$https$path"
  done
done

log "load: memory idle and with $IDLE_CONNECTIONS idle connections"
for server in tandor nginx; do
  if [ $server = tandor ]; then pids=$tandor_pid port=$t_http; else pids=$nginx_pids port=$n_http; fi
  out=$("${helper[@]}" memory --pids "$pids")
  record $server rss_idle.rss "$(field rss "$out")"
  record $server rss_idle.pss "$(field pss "$out")"
  out=$("${bounded[@]}" "${pin_load[@]}" "${helper[@]}" idle --port "$port" --pids "$pids" \
    --path "$GET_PATH" --count "$IDLE_CONNECTIONS") || die "$server: idle connections failed"
  record $server rss_conns.rss "$(field rss "$out")"
  record $server rss_conns.pss "$(field pss "$out")"
  record $server rss_conns.hwm "$(field hwm "$out")"
done

# Growth per idle TLS connection, each protocol on a server of its own started for it: on a
# server that served before, new connections reuse freed memory and read low.
idle_tls_fresh() { # SERVER ALPN
  local server=$1 alpn=$2 dir=$tmp/idle-${2//\//} pid pids out
  mkdir -p "$dir"
  if [ "$server" = tandor ]; then
    # shellcheck disable=SC2046
    "${clean_env[@]}" "${pin_server[@]}" "$server_bin" \
      $(tandor_args "$st_http" "$st_https" "$dir/tandor.sock") </dev/null >/dev/null 2>"$dir/log" &
    pid=$!
    started+=("$pid")
    wait_up tandor-server "$pid" "$dir/log" "Serving tandor at https://"
    pids=$pid
  else
    "${pin_server[@]}" "$nginx_bin" -p "$dir" -e "$dir/error.log" \
      -c "$(nginx_conf "idle-${alpn//\//}" "$sn_http" "$sn_https" "$dir/nginx.sock")" \
      </dev/null >/dev/null 2>&1 &
    pid=$!
    started+=("$pid")
    nginx_up "$pid" "$sn_http" "$dir/nginx.sock" "$dir/error.log"
    pids=$pid,$(workers_of "$pid")
  fi
  out=$("${bounded[@]}" "${pin_load[@]}" "${helper[@]}" idle --port \
    "$([ "$server" = tandor ] && echo "$st_https" || echo "$sn_https")" --pids "$pids" \
    --path "$GET_PATH" --count "$IDLE_CONNECTIONS" --tls "$alpn") ||
    die "$server: idle TLS $alpn connections failed"
  kill -TERM "$pid"
  wait "$pid" || true
  [ "$alpn" = h2 ] && record "$server" tls_conn.h2 "$(field per_connection_kib "$out")" ||
    record "$server" tls_conn.http1 "$(field per_connection_kib "$out")"
}
for server in tandor nginx; do
  for alpn in http/1.1 h2; do idle_tls_fresh $server $alpn; done
done
note "tandor-server threads: $(sed -n "s/^Threads:\s*//p" "/proc/$tandor_pid/status")"
out=$("${helper[@]}" memory --pids "$nginx_workers")
note "nginx workers alone (master not counted): $out"
sleep 1

# Each case runs REPEATS times, alternating the servers, so drifting background load on a shared
# machine falls on both alike; the table shows the median of the runs.
server_target() { # SERVER -> http https sock
  if [ "$1" = tandor ]; then echo "$t_http $t_https $t_sock"; else echo "$n_http $n_https $n_sock"; fi
}

# CPU time and instructions per request from the server's own counters: unlike throughput they
# hardly move with the load of other tenants on the machine. Only where perf can read counters.
perf_ok=0
perf stat -e instructions:u true >/dev/null 2>&1 && perf_ok=1
count_start() { # SERVER
  [ $perf_ok = 1 ] || return 0
  local pid=$tandor_pid
  [ "$1" = nginx ] && pid=$nginx_workers
  perf stat -x, -e task-clock,instructions:u -p "$pid" -o "$tmp/counters" -- sleep "$DURATION" &
  counter_pid=$!
  started+=("$counter_pid")
}
count_end() { # SERVER KEY REQUESTS
  [ $perf_ok = 1 ] || return 0
  wait "$counter_pid" || true
  local ms instr
  ms=$(awk -F, '$3 == "task-clock" { print $1 }' "$tmp/counters")
  instr=$(awk -F, '$3 ~ /^instructions/ { print $1 }' "$tmp/counters")
  [ -n "$ms" ] && [ -n "$instr" ] && [ "$3" -gt 0 ] || return 0
  record "$1" "$2.cpu" "$(awk -v t="$ms" -v n="$3" 'BEGIN { printf "%.2f", t * 1000 / n }')"
  record "$1" "$2.uinstr" "$(awk -v i="$instr" -v n="$3" 'BEGIN { printf "%.0f", i / n }')"
}

# wrk over TCP (HTTP/1.1 keep-alive).
wrk_run() { # SERVER KEY WARM METHOD PATH
  local server=$1 key=$2 warm=$3 method=$4 path=$5 http https sock out
  read -r http https sock <<<"$(server_target "$server")"
  local url=http://127.0.0.1:$http$path
  [ "$warm" = 1 ] && WRK_METHOD=$method "${bounded[@]}" "${pin_load[@]}" wrk -t "$load_threads" \
    -c "$CONNECTIONS" -d "${WARMUP}s" -s "$here/load/wrk.lua" "$url" >/dev/null
  count_start "$server"
  out=$(WRK_METHOD=$method "${bounded[@]}" "${pin_load[@]}" wrk -t "$load_threads" \
    -c "$CONNECTIONS" -d "${DURATION}s" --timeout 5s -s "$here/load/wrk.lua" "$url" | grep '^RESULT')
  count_end "$server" "$key" "$(field requests "$out")"
  record "$server" "$key.rps" "$(field rps "$out")"
  record "$server" "$key.p50" "$(us_to_ms "$(field p50_us "$out")")"
  record "$server" "$key.p99" "$(us_to_ms "$(field p99_us "$out")")"
  note "wrk $server $key: ${out#RESULT }"
}

# h2load: HTTP/1.1 over the Unix socket, HTTP/2 over TLS; percentiles from its per-request log.
h2load_run() { # SERVER KEY WARM METHOD PATH
  local server=$1 key=$2 warm=$3 method=$4 path=$5 http https sock out args
  read -r http https sock <<<"$(server_target "$server")"
  case $key in
    h1_unix_*) args=(--h1 -c "$CONNECTIONS" -B "unix:$sock" "http://localhost$path") ;;
    *) args=(-c "$H2_CONNECTIONS" -m "$H2_STREAMS" "https://127.0.0.1:$https$path") ;;
  esac
  args+=(-H ":method: $method")
  [ "$warm" = 1 ] && "${bounded[@]}" "${pin_load[@]}" h2load -t "$load_threads" -D "$WARMUP" \
    "${args[@]}" >/dev/null
  rm -f "$tmp/h2load.log"
  count_start "$server"
  "${bounded[@]}" "${pin_load[@]}" h2load -t "$load_threads" -D "$DURATION" \
    --log-file "$tmp/h2load.log" "${args[@]}" >"$tmp/h2load.out"
  out=$("${helper[@]}" h2stats "$tmp/h2load.out" "$tmp/h2load.log")
  count_end "$server" "$key" "$(wc -l <"$tmp/h2load.log")"
  record "$server" "$key.rps" "$(field rps "$out")"
  record "$server" "$key.p50" "$(us_to_ms "$(field p50_us "$out")")"
  record "$server" "$key.p99" "$(us_to_ms "$(field p99_us "$out")")"
  note "h2load $server $key: $out $(grep -E '^(TLS Protocol|Cipher|Application protocol)' \
    "$tmp/h2load.out" | tr '\n' ' ')"
}

cases=(
  "wrk_run h1_tcp_200 GET $GET_PATH"
  "wrk_run h1_tcp_501 DELETE $DELETE_PATH"
  "h2load_run h1_unix_200 GET $GET_PATH"
  "h2load_run h1_unix_501 DELETE $DELETE_PATH"
  "h2load_run h2_tls_200 GET $GET_PATH"
)
for c in "${cases[@]}"; do
  read -r runner key method path <<<"$c"
  log "load: $key ($REPEATS x ${DURATION}s per server)"
  for rep in $(seq "$REPEATS"); do
    for server in tandor nginx; do
      $runner $server "$key" "$([ "$rep" = 1 ] && echo 1 || echo 0)" "$method" "$path"
    done
  done
done
record tandor rss_load.hwm "$(field hwm "$("${helper[@]}" memory --pids "$tandor_pid")")"
record nginx rss_load.hwm "$(field hwm "$("${helper[@]}" memory --pids "$nginx_pids")")"

log "load: start-up to first answer, $STARTUP_RUNS runs each"
for run in $(seq 0 $((STARTUP_RUNS - 1))); do
  nginx_conf "start-$run" "$sn_http" "$sn_https" "$tmp/start-$run/nginx.sock" >/dev/null
done
# shellcheck disable=SC2046
out=$("${helper[@]}" startup --port "$st_http" --path "$GET_PATH" --runs "$STARTUP_RUNS" -- \
  "${clean_env[@]}" "${pin_server[@]}" "$server_bin" \
  $(tandor_args "$st_http" "$st_https" "$tmp/start-{run}.sock"))
record tandor startup.median "$(field median_ms "$out")"
note "startup tandor: $out"
out=$("${helper[@]}" startup --port "$sn_http" --path "$GET_PATH" --runs "$STARTUP_RUNS" -- \
  "${pin_server[@]}" "$nginx_bin" -p "$tmp/start-{run}" -c "$tmp/start-{run}/nginx.conf" \
  -e "$tmp/start-{run}/error.log")
record nginx startup.median "$(field median_ms "$out")"
note "startup nginx: $out"

echo
echo "tandor-server $server_bin vs nginx $("$nginx_bin" -v 2>&1 | sed 's/.*\///')," \
  "servers on cpu $SERVER_CPUS, load on cpu $LOAD_CPUS ($load_threads thread(s))," \
  "median of $REPEATS runs of ${DURATION}s; load average before: $load_before"
echo "HTTP/1.1: $CONNECTIONS keep-alive connections (TCP: wrk; Unix socket: h2load --h1)." \
  "HTTP/2 over TLS: h2load, $H2_CONNECTIONS connections x $H2_STREAMS streams."
echo "nginx memory is master + worker summed; latencies are per request as the client saw them."
echo "CPU and instructions per request: the server's counters during the run (nginx: its workers)."
echo
"${helper[@]}" table "$results"
echo
echo "Notes:"
sed 's/^/  /' "$notes"
