#!/usr/bin/env bash
# A Java program on the board's build records its calls: the JVM command
# (under the emulator) runs with TUVRA_RECORD, then the independent MCAP
# reader lists the file's channels; each kind of call must be there and the
# file end whole. Arguments: the reader's folder, then the JVM command.
set -euo pipefail
reader=$1; shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
TUVRA_RECORD="$work/run.mcap" "$@"
listed=$(node "$reader/list-channels.js" "$work/run.mcap")
echo "$listed"
grep -qE '^/robot/exchange json [1-9]' <<<"$listed"
grep -qE '^/head/call json [1-9]' <<<"$listed"
grep -qx 'done' <<<"$listed"
