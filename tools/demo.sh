#!/usr/bin/env bash
# Builds everything and runs the demo on the simulated board.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/build.sh
exec build/tuvra-run -cp build/java/tuvra-demo.jar tuvra.demo.Demo "$@"
