#!/usr/bin/env bash
# Installs every Debian package that building, running and testing need. Safe to run again.
# Usage: scripts/deps.sh [bench]   (bench: also what bench/load.sh needs)
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libboost1.81-dev libboost-json1.81-dev libssl-dev libnghttp2-dev libsystemd-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  python3 curl openssl nghttp2-client procps chromium
  unicode-data
  dpkg-dev file lintian man-db strace systemd
)
if [ "${1:-}" = bench ]; then
  packages+=(nginx wrk util-linux linux-perf)
fi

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
