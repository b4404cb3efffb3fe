#!/usr/bin/env bash
# Runs the README's board commands, exactly as written, in a copy of the
# source tree: once with JTUVRA_BOARD_LIBRARY naming a stand-in board library
# that was written only to the board library's header, and once without it.
set -euo pipefail
source=$1 work=$2 standin=$3
# The copies' own runs of this test would start copies again.
[[ -z ${JTUVRA_README_TEST:-} ]] || { echo "already inside a run of the README's commands"; exit 77; }
export JTUVRA_README_TEST=1
# The commands as written run one job at a time; JOBS (tools/test.sh sets it)
# makes them parallel without changing them.
export CMAKE_BUILD_PARALLEL_LEVEL=${JOBS:-4} CTEST_PARALLEL_LEVEL=${JOBS:-4}
placeholder=/path/to/the/boards/libvurobot.so

# The first sh block after the line that starts "For the board", without
# comments and blank lines.
commands=$(awk '/^For the board/ {found = 1} found && /^```sh/ {inside = 1; next}
                inside && /^```/ {exit} inside {sub(/[ \t]*#.*/, ""); if ($0 != "") print}' \
           "$source/README.md")
grep -qF -- "-DJTUVRA_BOARD_LIBRARY=$placeholder" <<<"$commands" || {
  echo "the README's board commands do not name JTUVRA_BOARD_LIBRARY=$placeholder:"
  echo "$commands"
  exit 1
}

# Runs the commands in a fresh copy of the tree, into name.log; says how it went.
run() {  # name, commands
  local name=$1 script=$2 tree=$work/$1
  rm -rf "$tree" && mkdir -p "$tree"
  tar -C "$source" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$tree" -xf -
  { echo "== $name"; echo "$script"; } >"$work/$name.log"
  (cd "$tree" && bash -euo pipefail -c "$script") >>"$work/$name.log" 2>&1
}

report() {  # name, exit status of its run
  grep -A3 '^== ' "$work/$1.log"
  if [[ $2 != 0 ]]; then
    tail -n 60 "$work/$1.log"
    echo "the README's board commands failed $1 the board library"
    return 1
  fi
  grep -E 'tests passed|left out' "$work/$1.log"
}

# The two runs share nothing but the source: side by side.
run with "${commands//$placeholder/$standin}" & with=$!
run without "${commands// -DJTUVRA_BOARD_LIBRARY=$placeholder/}" & without=$!
with_status=0 without_status=0
wait $with || with_status=$?
wait $without || without_status=$?
status=0
report with $with_status || status=1
report without $without_status || status=1
((status == 0)) || exit 1

tree=$work/with/build-arm
readelf -d "$tree/src/libjtuvra.so" | grep -q 'NEEDED.*\[libvurobot.so\]' || {
  echo "libjtuvra.so does not need libvurobot.so"; status=1; }
simulated=$(find "$tree" -name 'libvurobot.so*' ! -path "$tree/tests/*")
[[ -z $simulated ]] || { echo "built the simulated board although a library was given: $simulated"; status=1; }
grep -q 'capture_test .*Passed' "$work/with.log" || { echo "no JVM test ran"; status=1; }
! grep -q 'robot_link_test .*Passed' "$work/with.log" || {
  echo "a test of the simulated board's controls ran on the given library"; status=1; }

tree=$work/without/build-arm
[[ -n $(find "$tree" -name 'libvurobot.so*' ! -path "$tree/tests/*") ]] || {
  echo "the simulated board was not built"; status=1; }
grep -q 'robot_link_test .*Passed' "$work/without.log" || {
  echo "the tests of the simulated board did not run"; status=1; }
exit $status
