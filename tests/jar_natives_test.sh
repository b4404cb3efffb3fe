#!/usr/bin/env bash
# The jar's own copy of the natives, as a program in a jar for both machines
# loads it with no library installed.
#   owner:  under umask 000, the copy and its folder are the user's alone
#           while the library loads (a probe library reports their modes),
#           the real library works, and neither is left behind.
#   noexec: a temporary folder that cannot hold code to run (a tmpfs mounted
#           noexec, in a mount namespace of its own) fails with the property
#           to set, and that property makes it load.
# Usage: jar_natives_test.sh owner|noexec WORK TUVRA_JAR NATIVES PROBE_NATIVES PROGRAM_JAR JAR_TOOL JAVA...
set -euo pipefail
mode=$1 work=$2 tuvra_jar=$3 natives=$4 probe=$5 program=$6 jar_tool=$7
shift 7
java=("$@")
if [[ $mode != noexec-mounted ]]; then
  rm -rf "$work" && mkdir -p "$work/tmp"
  # Jars as the build makes the one for both machines: the API and a libjtuvra.so.
  cp "$tuvra_jar" "$work/real.jar" && "$jar_tool" uf "$work/real.jar" -C "$natives" tuvra
  cp "$tuvra_jar" "$work/probe.jar" && "$jar_tool" uf "$work/probe.jar" -C "$probe" tuvra
fi

run() {  # JAR TMPDIR [JVM options...]: the program's output, status last
  local jar=$1 tmp=$2
  shift 2
  "${java[@]}" -Xcheck:jni -Djava.library.path=/nonexistent -Djava.io.tmpdir="$tmp" "$@" \
    -cp "$jar:$program" JarNatives 2>&1 && echo "status 0" || echo "status $?"
}
expect() {  # OUTPUT PATTERN WHAT
  grep -qE "$2" <<<"$1" || { echo "FAIL: $3"; echo "$1"; exit 1; }
  echo "ok: $3"
}

case $mode in
owner)
  out=$(umask 000 && run "$work/probe.jar" "$work/tmp")
  expect "$out" '^probe: file 600 folder 700 owned 1$' "under umask 000 the copy is 600, its folder 700, both the user's"
  out=$(umask 000 && run "$work/real.jar" "$work/tmp")
  expect "$out" '^enabled: (true|false)$' "the jar's library loads and answers"
  expect "$out" "^mapped: $work/tmp/jtuvra[^/]*/libjtuvra.so \(deleted\)$" \
    "it was mapped from a folder of its own in java.io.tmpdir, and deleted"
  left=$(ls -A "$work/tmp")
  [[ -z $left ]] || { echo "FAIL: left in java.io.tmpdir: $left"; exit 1; }
  echo "ok: nothing is left in java.io.tmpdir"
  mkdir "$work/other"
  out=$(run "$work/real.jar" "$work/tmp" -Dtuvra.native.tmpdir="$work/other")
  expect "$out" "^mapped: $work/other/jtuvra[^/]*/libjtuvra.so \(deleted\)$" "tuvra.native.tmpdir names the folder"
  out=$(run "$work/real.jar" "$work/tmp" -Dtuvra.native.tmpdir="$work/absent")
  expect "$out" "^unsatisfied: cannot copy the jar's .* to a folder in $work/absent: .*tuvra.native.tmpdir=DIR" \
    "a folder that is not there is named, with the property"
  ;;
noexec)
  # The JVM runs in a mount namespace of its own, as root or as root of a
  # user namespace; where neither is permitted, the test is skipped.
  unshare=(unshare --mount)
  ((EUID == 0)) || unshare=(unshare --mount --map-root-user)
  mkdir -p "$work/noexec"
  if ! "${unshare[@]}" mount -t tmpfs -o noexec tmpfs "$work/noexec" 2>"$work/mount.err"; then
    echo "SKIP: cannot mount a noexec tmpfs here: $(cat "$work/mount.err")"
    exit 77
  fi
  exec "${unshare[@]}" "$0" noexec-mounted "$work" "$tuvra_jar" "$natives" "$probe" "$program" \
    "$jar_tool" "${java[@]}"
  ;;
noexec-mounted)
  mkdir -p "$work/noexec" "$work/exec"
  mount -t tmpfs -o noexec tmpfs "$work/noexec"
  out=$(run "$work/real.jar" "$work/noexec")
  expect "$out" '^unsatisfied: .*map segment.*cannot hold code to run.*-Dtuvra\.native\.tmpdir=DIR' \
    "a noexec java.io.tmpdir fails, naming the property to set"
  out=$(run "$work/real.jar" "$work/noexec" -Dtuvra.native.tmpdir="$work/exec")
  expect "$out" '^enabled: (true|false)$' "with tuvra.native.tmpdir naming another folder, it loads"
  ;;
*)
  echo "unknown mode $mode"
  exit 2
  ;;
esac
