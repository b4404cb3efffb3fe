#!/usr/bin/env bash
# Runs a test in an IPC namespace of its own, so that its shared-memory
# segments never meet the machine's.
if [[ $(id -u) -eq 0 ]]; then
  exec unshare --ipc "$@"
fi
exec unshare --map-root-user --ipc "$@"
