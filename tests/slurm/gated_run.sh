#!/usr/bin/env bash
# tuvra-run behind a gate: a run whose seed is above GATE_FROM waits until
# the file GATE exists, so that a sweep is interrupted with some runs
# finished and others not. Then it is LAUNCHER with the same arguments.
set -euo pipefail
seed=""
args=("$@")
for ((i = 0; i + 1 < ${#args[@]}; i++)); do
  [[ ${args[i]} == --seed ]] && seed=${args[i + 1]}
done
if [[ -n $seed ]] && ((seed > GATE_FROM)); then
  while [[ ! -e $GATE ]]; do sleep 0.1; done
fi
exec "$LAUNCHER" "$@"
