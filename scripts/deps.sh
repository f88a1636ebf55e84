#!/usr/bin/env bash
# Installs the Debian packages one purpose needs. Safe to run again.
# Usage: scripts/deps.sh [run|test|bench]
#   run (the default): building and running the server;
#   test: also what the tests need (scripts/test.sh);
#   bench: also what the load benchmarks need, on top of test.
set -euo pipefail

purpose=${1:-run}
# python3 writes the manual page from --help, which every build does.
run=(
  cmake ninja-build g++ pkg-config python3
  libboost1.81-dev libboost-json1.81-dev libssl-dev libnghttp2-dev libsystemd-dev
)
test=(
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  curl openssl nghttp2-client procps chromium
  unicode-data
  dpkg-dev file lintian man-db strace systemd
)
bench=(nginx wrk util-linux linux-perf)

case $purpose in
  run) packages=("${run[@]}") ;;
  test) packages=("${run[@]}" "${test[@]}") ;;
  bench) packages=("${run[@]}" "${test[@]}" "${bench[@]}") ;;
  *)
    echo "usage: scripts/deps.sh [run|test|bench]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "deps: missing packages (${missing[*]}) and neither root nor sudo is available to install them" >&2
  exit 1
fi

echo "deps: installing ${missing[*]}" >&2
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
