#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test:
#   1. the release build's unit, end-to-end and browser tests;
#   2. the unit and end-to-end tests again under AddressSanitizer and UndefinedBehaviorSanitizer,
#      in a clang build that also holds the fuzz targets;
#   3. a bounded run of every fuzz target (FUZZ_SECONDS each, default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)

scripts/build.sh build
ctest --test-dir build --output-on-failure -j "$jobs"
scripts/package_test.sh build

CC=clang CXX=clang++ scripts/build.sh build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTANDOR_SANITIZE=ON -DTANDOR_FUZZ=ON -DTANDOR_BENCH=OFF
# The document validator and the browser read no server memory; the release run covers them.
ctest --test-dir build-fuzz --output-on-failure -j "$jobs" -E '^(validate_openapi|browser_docs)$'

scripts/fuzz.sh
