#!/usr/bin/env bash
# What a sweep's run costs: the demo's wanderer for 60 simulated seconds
# (its JVM's start included), alone and in a sweep. Prints the core-seconds
# (user and system CPU time) a run and the runs a second, with the machine's
# load before and after; CPU time depends less on the load than wall time.
# Usage: sweep_bench.sh [runs] [jobs] [single runs]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-1000}
jobs=${2:-$(nproc)}
singles=${3:-20}
cmake --preset pc >/dev/null
cmake --build --preset pc -j 4 --target tuvra-sweep tuvra_demo_jar tuvra_sim_jar jtuvra vurobot \
  vwebcam tuvrasim >/dev/null

out="$(mktemp -d --tmpdir sweep_bench.XXXXXX)"
trap 'rm -rf -- "$out"' EXIT
program=(-cp build/java/tuvra-demo.jar tuvra.demo.Wanderer --steps 1000000)
# The JVM's option that the sweep gives each run.
quick=(-XX:TieredStopAtLevel=1)
load() { cut -d' ' -f1-3 /proc/loadavg; }

# One run as a sweep makes it, again and again, one at a time.
echo "load before: $(load)"
TIMEFORMAT="%U %S %R"
{ time for i in $(seq "$singles"); do
    build/tuvra-run --clock deterministic --seed "$i" --time-limit 60 --trace "$out/trace.jsonl" \
      "${quick[@]}" "${program[@]}" >/dev/null 2>&1 || true
  done; } 2>"$out/single"
read -r user system wall <"$out/single"
awk -v u="$user" -v s="$system" -v w="$wall" -v n="$singles" 'BEGIN {
  printf "one run alone: %.3f core-seconds, %.3f s of wall time (the mean of %d)\n",
         (u + s) / n, w / n, n }'

# The sweep, its tables and its report: the CPU time of it and of all it ran.
/usr/bin/time -f "%U %S %e" -o "$out/sweep" build/tuvra-sweep --runs "$runs" --jobs "$jobs" \
  --time-limit 60 --out "$out/sweep.d" "${program[@]}" 2>/dev/null
read -r user system wall < <(awk 'NF == 3' "$out/sweep")
awk -v u="$user" -v s="$system" -v w="$wall" -v n="$runs" -v j="$jobs" 'BEGIN {
  printf "sweep of %d runs on %d jobs: %.1f s of wall time, %.1f core-seconds (%.1f user, %.1f system)\n",
         n, j, w, u + s, u, s
  printf "%.3f core-seconds a run, %.1f runs a second\n", (u + s) / n, n / w }'
echo "load after: $(load)"
