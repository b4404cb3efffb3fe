#!/usr/bin/env bash
# Builds for this PC and for the board, and runs every test: the PC's
# natively, the board's under qemu-arm.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/build.sh --arm
ctest --preset pc -j "$(nproc)"
cmake --preset board >/dev/null
cmake --build --preset board -j "$(nproc)"
ctest --preset board -j "$(nproc)"
