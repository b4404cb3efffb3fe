#!/usr/bin/env bash
# Installs what is missing, then configures and builds for this PC into build/
# (only the target BUILD_TARGET when set).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh "$@"
cmake --preset pc >/dev/null
cmake --build --preset pc -j "${JOBS:-$(nproc)}" ${BUILD_TARGET:+--target "$BUILD_TARGET"}
