#!/usr/bin/env bash
# Every preset configures with JTUVRA_BOARD_LIBRARY naming a board library of
# the user's (here a stand-in), in folders of this test's own. The board
# preset's build and tests with it are the README check's.
set -euo pipefail
source=$1 work=$2 standin=$3
shift 3
mkdir -p "$work"
status=0
for preset in "$@"; do
  rm -rf "${work:?}/$preset"
  if cmake -S "$source" --preset "$preset" -B "$work/$preset" -DJTUVRA_BOARD_LIBRARY="$standin" \
       >"$work/$preset.log" 2>&1; then
    echo "$preset: configured; $(grep -c 'left out' "$work/$preset.log") tests left out"
  else
    cat "$work/$preset.log"
    echo "$preset: does not configure with JTUVRA_BOARD_LIBRARY"
    status=1
  fi
done
exit $status
