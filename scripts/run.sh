#!/usr/bin/env bash
# Sets up the machine, builds the server and starts it on its defaults (extra arguments are passed on).
# Only what building and running need is installed, so the tests and micro-benchmarks stay out of
# this build; its own tree keeps it from reconfiguring the test build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh build-run -DTANDOR_TESTS=OFF -DTANDOR_BENCH=OFF
exec build-run/tandor-server "$@"
