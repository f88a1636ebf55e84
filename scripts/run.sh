#!/usr/bin/env bash
# Sets up the machine, builds the server and starts it on its defaults (extra arguments are passed on).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh build
exec build/tandor-server "$@"
