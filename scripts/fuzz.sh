#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each one for a bounded time over a
# scratch copy of its committed corpus. Fails on any crash, leak or timeout and names the
# reproducer. FUZZ_SECONDS per target (default 60), FUZZ_TARGETS to pick some (default all),
# FUZZ_JOBS targets at once (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$root/build-fuzz
seconds=${FUZZ_SECONDS:-60}

if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTANDOR_SANITIZE=ON -DTANDOR_FUZZ=ON
fi

# Longest input per target: a few header lines, one request line, an argument vector, and whole
# request bodies, messages or PEM files.
declare -A max_len=([media_type]=1024 [router]=512 [flags]=512 [unmarshal]=4096 [binding]=4096
  [http1]=8192 [h2]=8192 [pem]=4096)
# Request bodies are the records' JSON, so binding shares the binary form's dictionary.
declare -A dict=([binding]=unmarshal)

if [ -n "${FUZZ_TARGETS:-}" ]; then
  read -r -a targets <<<"$FUZZ_TARGETS"
else
  targets=()
  for source in tests/fuzz/*_fuzz.cpp; do
    name=$(basename "$source" _fuzz.cpp)
    targets+=("$name")
  done
fi
cmake --build "$build" --target "${targets[@]/%/_fuzz}"

runs=$(mktemp -d "${TMPDIR:-/tmp}/tandor-fuzz.XXXXXX")
echo "fuzz: ${#targets[@]} targets, ${seconds}s each, work in $runs"

run_target() {
  local name=$1 dir=$runs/$1
  mkdir -p "$dir/corpus" "$dir/artifacts"
  cp -R "tests/fuzz/corpus/$name/." "$dir/corpus/"
  local args=(-max_total_time="$seconds" -max_len="${max_len[$name]:-4096}" -timeout=10
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$dir/artifacts/")
  local words=tests/fuzz/${dict[$name]:-$name}.dict
  [ -f "$words" ] && args+=(-dict="$words")
  local status=0
  "$build/tests/fuzz/${name}_fuzz" "${args[@]}" "$dir/corpus" >"$dir/log" 2>&1 || status=$?
  echo "$status" >"$dir/status"
}

jobs=${FUZZ_JOBS:-$(nproc)}
for name in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_target "$name" &
done
wait

failed=0
for name in "${targets[@]}"; do
  dir=$runs/$name
  status=$(cat "$dir/status" 2>/dev/null || echo missing)
  execs=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$dir/log" | tail -1)
  units=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)
  if [ "$status" = 0 ]; then
    printf 'fuzz: %-12s ok      %8s exec/s  %10s runs\n' "$name" "${execs:-?}" "${units:-?}"
    continue
  fi
  failed=1
  printf 'fuzz: %-12s FAILED  (exit %s)\n' "$name" "$status"
  grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error)' "$dir/log" | head -5 || true
  for artifact in "$dir"/artifacts/*; do
    [ -e "$artifact" ] && echo "fuzz: reproducer $artifact (run: $build/tests/fuzz/${name}_fuzz $artifact)"
  done
  echo "fuzz: full log $dir/log"
done
exit "$failed"
