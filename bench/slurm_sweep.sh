#!/usr/bin/env bash
# A sweep of N runs (default 100) of the follower for 20 steps, on this
# machine and as an array job on a Slurm cluster of this one node (started
# here, as the Slurm test starts it), each timed from the command to the
# report written; several times each. Prints a table.
# Usage: slurm_sweep.sh [runs] [repeats]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-100} repeats=${2:-5}
cmake --preset pc >/dev/null
cmake --build --preset pc -j 4 --target tuvra-sweep tuvra_demo_jar jtuvra vwebcam >/dev/null
root=$(mktemp -d "${TMPDIR:-/tmp}/slurm-bench.XXXXXX")
trap 'tests/slurm/cluster.sh stop "$root/cluster"; rm -rf "$root"' EXIT
tests/slurm/cluster.sh start "$root/cluster" $$ >/dev/null
export SLURM_CONF=$root/cluster/slurm.conf
cpus=$(nproc)

sweep() {
  build/tuvra-sweep --runs "$runs" --world demo/worlds/random-ball.json --out "$1" "${@:2}" \
    -cp build/java/tuvra-demo.jar tuvra.demo.BallFollower --steps 20 2>/dev/null
}

# Seconds from submitting to the last job's end, polling squeue.
slurm() {
  local out=$1 begun ids
  begun=$(date +%s.%N)
  ids=$(sweep "$out" --slurm "${@:2}")
  while [[ -n $(timeout 20 squeue -h -j "${ids// /,}" -o %i 2>/dev/null) ]]; do sleep 0.05; done
  [[ -s $out/report.html ]] || { echo "no report in $out" >&2; exit 1; }
  echo "$(date +%s.%N) - $begun" | bc
}

local_sweep() {
  local begun
  begun=$(date +%s.%N)
  sweep "$1"
  echo "$(date +%s.%N) - $begun" | bc
}

median() { sort -n | awk 'NF {v[++n] = $1} END {printf "%.1f", v[int((n + 1) / 2)]}'; }

declare -A times
for ((i = 0; i < repeats; i++)); do
  times[local]+="$(local_sweep "$root/local-$i")"$'\n'
  times[shards]+="$(slurm "$root/shards-$i")"$'\n'
  times[single]+="$(slurm "$root/single-$i" --array-max 100)"$'\n'
done
echo "| $runs runs, $cpus CPUs | median s | all s |"
echo "|---|---|---|"
row() {
  echo "| $1 | $(median <<<"${times[$2]}") | $(awk 'NF {printf "%.1f ", $1}' <<<"${times[$2]}")|"
}
row "local, --jobs $cpus" local
row "Slurm, by default: $cpus tasks (a shard of several runs a task)" shards
row "Slurm, --array-max 100 (a run a task)" single
