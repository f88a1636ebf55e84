# Sourced by bench/load.sh and bench/load/profile.sh: the load settings both read, a scratch
# folder, and one clean-up on exit that ends the processes listed in `started` (by PID: SIGTERM,
# then SIGKILL after STOP_WAIT seconds) and removes the folder.
SERVER_CPUS=${SERVER_CPUS:-0}
LOAD_CPUS=${LOAD_CPUS:-1}
DURATION=${DURATION:-10}
CONNECTIONS=${CONNECTIONS:-64}
H2_CONNECTIONS=${H2_CONNECTIONS:-16}
H2_STREAMS=${H2_STREAMS:-10}
STOP_WAIT=${STOP_WAIT:-5}

tmp=$(mktemp -d /tmp/tandor-bench.XXXXXX)
started=()
cleanup() {
  local pid
  for pid in "${started[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for _ in $(seq $((STOP_WAIT * 10))); do
    local alive=0
    for pid in "${started[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
    [ $alive -eq 0 ] && break
    sleep 0.1
  done
  for pid in "${started[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
