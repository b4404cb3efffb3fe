#!/usr/bin/env bash
# Runs the README's board commands as written in a copy of the source tree,
# with JTUVRA_BOARD_LIBRARY naming a stand-in board library that was written
# only to the board library's header: they configure and build; of the tests
# they would run, the exports and one JVM test under the emulator run, and
# the tests of the simulated board's controls are left out. Without the
# option the commands are the board build this test belongs to.
set -euo pipefail
source=$1 work=$2 standin=$3
# The copy's own run of this test would start a copy again.
[[ -z ${JTUVRA_README_TEST:-} ]] || { echo "already inside a run of the README's commands"; exit 77; }
export JTUVRA_README_TEST=1
# The commands as written run one job at a time; JOBS (tools/test.sh sets it)
# makes them parallel without changing them. The copy's compiles are mostly
# the board build's, from the compiler cache when there is one.
export CMAKE_BUILD_PARALLEL_LEVEL=${JOBS:-4} CTEST_PARALLEL_LEVEL=${JOBS:-4}
placeholder=/path/to/the/boards/libvurobot.so
tests='^(exports_test|capture_test)$'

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
without=${commands// -DJTUVRA_BOARD_LIBRARY=$placeholder/}
[[ $without == $'cmake --preset board\ncmake --build --preset board\nctest --preset board' ]] || {
  echo "without the board library the README's commands are not the board build's:"
  echo "$without"
  exit 1
}

# The commands in a fresh copy of the tree; ctest lists every test it would
# run and runs the chosen ones.
tree=$work/with
rm -rf "$tree" && mkdir -p "$tree"
tar -C "$source" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$tree" -xf -
script=${commands//$placeholder/$standin}
script=$(sed -E "s/^(ctest .*)\$/\\1 -N\\n\\1 -R '$tests'/" <<<"$script")
{ echo "$script"; echo; } >"$work/with.log"
if ! (cd "$tree" && bash -euo pipefail -c "$script") >>"$work/with.log" 2>&1; then
  tail -n 60 "$work/with.log"
  echo "the README's board commands failed with the board library"
  exit 1
fi
grep -E 'tests passed|left out' "$work/with.log"

status=0
build=$tree/build-arm
readelf -d "$build/src/libjtuvra.so" | grep -q 'NEEDED.*\[libvurobot.so\]' || {
  echo "libjtuvra.so does not need libvurobot.so"; status=1; }
simulated=$(find "$build" -name 'libvurobot.so*' ! -path "$build/tests/*")
[[ -z $simulated ]] || { echo "built the simulated board although a library was given: $simulated"; status=1; }
for test in exports_test capture_test; do
  grep -q "$test .*Passed" "$work/with.log" || { echo "$test did not pass"; status=1; }
done
! grep -q 'Test *#[0-9]*: robot_link_test$' "$work/with.log" || {
  echo "a test of the simulated board's controls is there on the given library"; status=1; }
exit $status
