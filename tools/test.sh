#!/usr/bin/env bash
# Builds and runs every test: on this PC, again with everything under ASan
# and UBSan (with the fuzzers), and for the board under qemu-arm; for the
# soft-float board, those of the natives on it (its test preset's subset).
# JOBS bounds the parallel jobs (default: every processor).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/build.sh --arm --armel
export JOBS=${JOBS:-$(nproc)}
ctest --preset pc -j "$JOBS"
# The soft-float board before the board, whose jar for every machine takes
# its natives too.
for preset in sanitize board-armel board; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$JOBS"
  ctest --preset "$preset" -j "$JOBS"
done
