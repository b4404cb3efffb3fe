#!/usr/bin/env bash
# tether_exchange with the robot behind an OpenSSH server on loopback (the
# tests' own, tests/support/sshd.sh): this machine's jtuvra-serve on the
# simulated board and the virtual webcam, so that the tables show what ssh
# adds to the socket pair. Usage: tether_ssh.sh [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset pc >/dev/null
cmake --build --preset pc -j4 --target tether_exchange >/dev/null
source tests/support/sshd.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/tether_ssh.XXXXXX")
trap 'sshd_stop; rm -rf "$work"' EXIT
sshd_start "$work/sshd"
build=$PWD/build
# The server's command for the remote shell, each word quoted; the camera's
# messages go to a log.
server=$(printf '%q ' "LD_PRELOAD=$build/sim/libvwebcam.so" "VWEBCAM_SCENE=$PWD/demo/scene.png" \
  "$build/jtuvra-serve")
TUVRA_TETHER_SSH="ssh -F $SSH_CONFIG -T" \
  build/bench/tether_exchange "${1:-3000}" robot "$server 2>/dev/null" 2>"$work/stderr.log"
