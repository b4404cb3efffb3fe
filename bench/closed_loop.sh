#!/usr/bin/env bash
# The closed loop of a ball-following program (frame, red spot, head move)
# from Java on the simulated board and the virtual webcam at its default
# pace, through the single grab and through the stream, with a small heap
# and with 4 GB of touched heap. Prints a table. Usage: closed_loop.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
cmake --preset pc >/dev/null
cmake --build --preset pc -j 6 --target tuvra_bench_jar jtuvra vwebcam vurobot >/dev/null

small=(-Xmx64m)
large=(-Xms4g -Xmx4g -XX:+AlwaysPreTouch)

# mode, label, JVM options; the camera's settings come from the environment.
row() {
  local mode=$1 label=$2
  shift 2
  build/tuvra-run "$@" -cp build/bench/tuvra-bench.jar tuvra.bench.ClosedLoop \
    "$mode" "$seconds" "$label" "$heap_label" 2>&1 >/dev/null | grep '^|'
}

# The delay runs from the frame's capture to its spot for the stream, and
# from asking for the frame to its spot for the single grab (which cannot
# tell when the camera took it).
echo "| loop | heap | frames/s | dropped | delay median ms | delay p99 ms | spots |"
echo "|---|---|---|---|---|---|---|"
for heap in small large; do
  declare -n options=$heap
  if [[ $heap == small ]]; then heap_label="64 MB"; else heap_label="4 GB touched"; fi
  row stream "stream" "${options[@]}"
  row grab "single grab" "${options[@]}"
  VWEBCAM_START_MS=0 row grab "single grab, camera starting at once" "${options[@]}"
done
