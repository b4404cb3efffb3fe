#!/usr/bin/env bash
# The guide's pictures, made from the build's own programs: the arena as the
# robot's camera sees it, the spot picture, the viewer on a trace and on a
# recording, and a sweep's report. Arguments: OUT_DIR SOURCE_DIR; the build's
# programs in the environment: TUVRA_RUN, TUVRA_VIEW, TUVRA_SWEEP,
# RENDER_PICTURE, SPOT_PICTURE, VWEBCAM (the library), DEMO_JAR and
# SCREENSHOT (docs_screenshot).
set -euo pipefail
mkdir -p "$1"
out=$(cd "$1" && pwd) source=$(cd "$2" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tuvra-pictures.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The log of every step, shown when one fails.
arena=$source/demo/worlds/arena.json
demo=$DEMO_JAR screenshot=$SCREENSHOT
# The runs are made in deterministic time, so each build draws the same.
run=("$TUVRA_RUN" --clock deterministic --seed 1)
log() { "$@" >>"$work/log" 2>&1 || { echo "pictures: failed: $*" >&2; tail -n 30 "$work/log" >&2; exit 1; }; }

log "$RENDER_PICTURE" "$arena" "$out/rendered-frame.png"
log "$RENDER_PICTURE" --pose 0.9,-0.8,110 --head 90,-38 "$arena" "$out/rendered-balls.png"
log env LD_PRELOAD="$VWEBCAM" VWEBCAM_SCENE="$source/demo/scene.png" \
  VWEBCAM_DARK_FRAMES=0 VWEBCAM_START_MS=0 "$SPOT_PICTURE" --webcam red "$out/spot-picture.png"

# The runs behind the screenshots, side by side.
(cd "$work" && log "${run[@]}" --trace run.jsonl --record run.mcap -cp "$demo" tuvra.demo.BallFollower) &
# The sweep's status says that some runs failed, as its report shows them.
(cd "$work" && "$TUVRA_SWEEP" --runs 8 --jobs 4 --world "$source/demo/worlds/random-ball.json" \
  --out sweep --time-limit 30 -cp "$demo" tuvra.demo.BallFollower >>"$work/log" 2>&1 || true
 [[ -f sweep/report.html ]] || { echo "pictures: the sweep made no report" >&2; tail -n 30 "$work/log" >&2; exit 1; }) &
for job in $(jobs -p); do wait "$job" || exit 1; done

view=$TUVRA_VIEW
# Each page once it shows its last step with its frame.
trace_ready="const d = document.body.dataset, p = document.getElementById('pose'),
  i = document.getElementById('camera');
  return d.ready === '1' && p.dataset.index === String(Number(d.steps) - 1) &&
  i.complete && i.naturalWidth === 352"
recording_ready="const s = document.querySelector('section.recording'),
  i = s && s.querySelector('.camera');
  return document.body.dataset.ready === '1' && s.dataset.complete === 'true' &&
  Number(s.dataset.index) === Number(s.dataset.steps) - 1 && i.complete && i.naturalWidth === 352"
# The report's paths over the arena, which its top does not reach.
report_ready="if (document.querySelectorAll('#paths polyline').length !== 8) return false;
  const f = document.getElementById('paths').closest('figure') || document.getElementById('paths');
  f.scrollIntoView(); return true"
# From the runs' folder, so that the pages name the files as a user would.
(cd "$work" && log "$screenshot" "$out/viewer.png" "$trace_ready" / -- "$view" --port 0 run.jsonl) &
(cd "$work" && log "$screenshot" "$out/viewer-recording.png" "$recording_ready" / -- "$view" --port 0 run.mcap) &
log "$screenshot" "$out/sweep-report.png" "$report_ready" "file://$work/sweep/report.html" &
for job in $(jobs -p); do wait "$job" || exit 1; done
