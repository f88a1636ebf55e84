#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test:
#   1. the release build's unit, end-to-end and browser tests;
#   2. the unit and end-to-end tests again under AddressSanitizer and UndefinedBehaviorSanitizer,
#      in a clang build that also holds the fuzz targets;
#   3. the HTTP and end-to-end tests under ThreadSanitizer (clang; g++ 12 rejects Asio under it);
#   4. a bounded run of every fuzz target (FUZZ_SECONDS each, default 60).
# First of all, the sources must be as .clang-format writes them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
jobs=$(nproc)

git ls-files -z -- '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror

scripts/build.sh build
ctest --test-dir build --output-on-failure -j "$jobs"
scripts/package_test.sh build

CC=clang CXX=clang++ scripts/build.sh build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTANDOR_SANITIZE=ON -DTANDOR_FUZZ=ON -DTANDOR_BENCH=OFF
# The document validator and the browser read no server memory; the release run covers them.
ctest --test-dir build-fuzz --output-on-failure -j "$jobs" -E '^(validate_openapi|browser_docs)$'

# The server runs one loop per thread, and serving, shutdown, signals, the connection limiter, the
# pool, cancellations and the log's writer cross threads. Only what these tests run is built.
[ -f build-tsan/build.ninja ] || CC=clang CXX=clang++ cmake -S . -B build-tsan -G Ninja \
  -DTANDOR_TSAN=ON -DTANDOR_BENCH=OFF
cmake --build build-tsan --target tandor-server tandor-server-test-handlers unit_http_runtime \
  unit_http_engine unit_http_api unit_log unit_restapi
ctest --test-dir build-tsan --output-on-failure -j "$jobs" -R 'e2e|unit_http_(api|engine|runtime)|unit_log|unit_restapi$'

scripts/fuzz.sh
