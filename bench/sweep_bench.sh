#!/usr/bin/env bash
# What a sweep's run costs, and how near a sweep comes to keeping its cores
# busy: the demo's wanderer for 60 simulated seconds (its JVM's start
# included), alone and in a sweep. Prints the core-seconds (user and system
# CPU time) a run and the runs a second, and the sweep's wall time against
# the least it could be, measured in the same sweep: the runs' own CPU time
# (their rusage, as the sweep sums it) over the jobs. CPU time depends less
# on the machine's load than wall time, which it prints before and after.
# Usage: sweep_bench.sh [runs] [jobs] [single runs] [cpus]
# cpus, such as 2,3: the sweep and its runs pinned to those (taskset), with
# as many jobs unless told.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-1000}
cpus=${4:-}
pin=()
if [[ -n $cpus ]]; then
  pin=(taskset -c "$cpus")
  jobs=${2:-$("${pin[@]}" nproc)}
else
  jobs=${2:-$(nproc)}
fi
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
echo "load before: $(load)${cpus:+; on CPUs $cpus}"
TIMEFORMAT="%U %S %R"
{ time for i in $(seq "$singles"); do
    "${pin[@]}" build/tuvra-run --clock deterministic --seed "$i" --time-limit 60 \
      --trace "$out/trace.jsonl" "${quick[@]}" "${program[@]}" >/dev/null 2>&1 || true
  done; } 2>"$out/single"
read -r user system wall <"$out/single"
awk -v u="$user" -v s="$system" -v w="$wall" -v n="$singles" 'BEGIN {
  printf "one run alone: %.3f core-seconds, %.3f s of wall time (the mean of %d)\n",
         (u + s) / n, w / n, n }'

# The busy time of the CPUs (all of them, or those pinned to), in
# hundredths of a second: what other programs took there shows beside it.
busy() {
  local list=${cpus:-}
  awk -v list="$list" 'BEGIN { n = split(list, want, ","); for (i = 1; i <= n; i++) keep["cpu" want[i]] = 1 }
    /^cpu[0-9]/ && (n == 0 || $1 in keep) { for (i = 2; i <= 11; i++) if (i != 5 && i != 6) t += $i }
    END { print t }' /proc/stat
}

# The sweep, its tables and its report: the CPU time of it and of all it
# ran. Its runs end at the time limit, which counts as failing: status 1.
before=$(busy)
/usr/bin/time -f "%U %S %e" -o "$out/sweep" "${pin[@]}" build/tuvra-sweep --runs "$runs" \
  --jobs "$jobs" --time-limit 60 --out "$out/sweep.d" "${program[@]}" 2>"$out/said" || true
after=$(busy)
read -r user system wall < <(awk 'NF == 3' "$out/sweep")
# "... the runs took C core-seconds, I s on J jobs at best"
read -r runsCpu ideal < <(sed -n 's/.*the runs took \([0-9.]*\) core-seconds, \([0-9.]*\) s on.*/\1 \2/p' \
  "$out/said")
awk -v u="$user" -v s="$system" -v w="$wall" -v n="$runs" -v j="$jobs" -v r="$runsCpu" \
  -v i="$ideal" -v b="$(( after - before ))" -v c="$("${pin[@]}" nproc)" -v list="$cpus" 'BEGIN {
  printf "sweep of %d runs on %d jobs: %.2f s of wall time, %.1f core-seconds (%.1f user, %.1f system)\n",
         n, j, w, u + s, u, s
  printf "%.3f core-seconds a run, %.1f runs a second\n", (u + s) / n, n / w
  printf "the runs: %.2f core-seconds, at best %.2f s on %d jobs; the sweep took %.3fx that; its own process %.2f core-seconds\n",
         r, i, j, w / i, u + s - r
  printf "the CPUs were busy %.1f core-seconds meanwhile, %.1f of them by other programs\n", b / 100, b / 100 - u - s
  # What neither the sweep nor anything else used of its CPUs: with the
  # CPUs to itself, the sweep is this much longer than its work.
  if (list != "") printf "they stood idle %.1f core-seconds, %.0f %% of the sweep'"'"'s time on them\n",
                         w * c - b / 100, 100 * (w * c - b / 100) / (w * c) }'
echo "load after: $(load)"
