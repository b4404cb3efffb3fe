#!/usr/bin/env bash
# A Java program on the board's build records its calls: the JVM command
# (under the emulator) runs with TUVRA_RECORD, then the independent MCAP
# reader lists the file's channels; each kind of call must be there and the
# file end whole. With REPLAY_RUN (a tuvra-run) and REPLAY_CLASS_PATH, the
# recording is then replayed into the same program, AltBoardCheck, which
# must print what it printed. Arguments: the reader's folder, then the JVM
# command.
set -euo pipefail
reader=$1; shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out=$(TUVRA_RECORD="$work/run.mcap" "$@")
echo "$out"
listed=$(node "$reader/list-channels.js" "$work/run.mcap")
echo "$listed"
grep -qE '^/robot/exchange json [1-9]' <<<"$listed"
grep -qE '^/head/call json [1-9]' <<<"$listed"
grep -qx 'done' <<<"$listed"
if [[ -n ${REPLAY_RUN:-} ]]; then
  replayed=$("$REPLAY_RUN" --replay "$work/run.mcap" --replay-speed max -Xcheck:jni \
    -XX:+DisplayVMOutputToStderr -cp "$REPLAY_CLASS_PATH" AltBoardCheck)
  if [[ "$replayed" != "$out" ]]; then
    echo "the replay printed:"
    echo "$replayed"
    exit 1
  fi
  echo "the replay printed the same"
fi
