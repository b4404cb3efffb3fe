#!/usr/bin/env bash
# Builds what the demo needs and runs it on the simulated board.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_TARGET=demo tools/build.sh
exec build/tuvra-run -cp build/java/tuvra-demo.jar tuvra.demo.Demo "$@"
