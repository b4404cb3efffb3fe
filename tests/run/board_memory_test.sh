#!/usr/bin/env bash
# tuvra-run --board-memory: a program that takes more heap than the bound
# dies of OutOfMemoryError and the JVM's peak is reported; within the bound,
# and with no bound at all, it runs; a size that is no size is refused
# before any JVM starts.
# Usage: board_memory_test.sh TUVRA_RUN PROGRAMS_JAR
set -euo pipefail
run=$1 programs=$2
status=0
fail() { echo "FAIL: $*"; status=1; }
peak='^tuvra-run: the JVM.s peak resident memory: [1-9][0-9]* MB \([0-9]+ kB; heap bounded to 32m by --board-memory\)$'

out=$("$run" --board-memory 32m -Xcheck:jni -cp "$programs" ApiProgram allocate 64 2>&1) && code=0 || code=$?
((code != 0)) || fail "64 MB held within a heap of 32m: status 0"
grep -q 'java.lang.OutOfMemoryError: Java heap space' <<<"$out" || fail "no OutOfMemoryError: $out"
grep -qE "$peak" <<<"$out" || fail "no peak line: $out"
grep -q 'allocated' <<<"$out" && fail "the allocation went through: $out"

out=$(TUVRA_BOARD_MEMORY=32m "$run" -Xcheck:jni -cp "$programs" ApiProgram allocate 8 2>&1) ||
  fail "8 MB within a heap of 32m: $out"
grep -q '^allocated 8 MB$' <<<"$out" || fail "8 MB in 32m: $out"
grep -qE "$peak" <<<"$out" || fail "no peak line through TUVRA_BOARD_MEMORY: $out"

# The default stays the JVM's own: no bound, no line.
out=$("$run" -Xcheck:jni -cp "$programs" ApiProgram allocate 64 2>&1) || fail "64 MB unbounded: $out"
grep -q '^allocated 64 MB$' <<<"$out" || fail "64 MB unbounded: $out"
grep -q 'peak resident' <<<"$out" && fail "a peak line without --board-memory: $out"

for size in 32x 0 -1m 1m 3m 65g 99999g "32 m" 32mb 0x20m "" ; do
  out=$("$run" --board-memory "$size" -cp "$programs" ApiProgram allocate 1 2>&1) && code=0 || code=$?
  ((code == 2)) || fail "--board-memory '$size': status $code"
  grep -q '^tuvra-run: --board-memory' <<<"$out" || fail "--board-memory '$size': $out"
  grep -q 'allocated' <<<"$out" && fail "--board-memory '$size' ran the program"
done
out=$("$run" --board-memory 2>&1) && code=0 || code=$?
((code == 2)) && grep -q 'needs a size' <<<"$out" || fail "--board-memory without a size: $code $out"
((status == 0)) && echo "board memory: bounded, reported, and bad sizes refused"
exit $status
