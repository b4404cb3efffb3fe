#!/usr/bin/env bash
# jtuvra-check says yes to each need the board meets and NO to each it does
# not, and fails when one is not met; it needs no newer C library than the
# natives. Arguments: the program, the natives, the board library's folder,
# the target's JAVA_HOME, a scratch folder, the C library floor; EMULATOR
# runs the target's programs.
set -euo pipefail
check=$1 library=$2 board_dir=$3 java_home=$4 work=$5 floor=$6
read -ra emulator <<<"${EMULATOR:-}"
# A case runs with a PATH of its own.
((${#emulator[@]} == 0)) || emulator[0]=$(command -v "${emulator[0]}")
rm -rf "$work" && mkdir -p "$work"
status=0

# A Java runtime of the given version: its java and its release file.
fake_java() {
  mkdir -p "$work/$1/bin"
  printf '#!/bin/sh\n' >"$work/$1/bin/java" && chmod +x "$work/$1/bin/java"
  echo "JAVA_VERSION=\"$1\"" >"$work/$1/release"
}
fake_java 1.6.0_45
fake_java 1.7.0_80
# A runtime of another machine: this PC's own program as its java.
mkdir -p "$work/other/bin" && cp "$(type -P true)" "$work/other/bin/java"
echo 'JAVA_VERSION="17.0.2"' >"$work/other/release"

# name | expected exit status | the line that must be there | environment and emulator options
cases=(
  "everything|0|every need is met|JAVA_HOME=$java_home LD_LIBRARY_PATH=$board_dir"
  "kernel at the floor|0|Linux 2.6.16 or newer *yes (2.6.16)|JAVA_HOME=$java_home LD_LIBRARY_PATH=$board_dir -r 2.6.16"
  "kernel below it|1|Linux 2.6.16 or newer *NO (2.6.15)|JAVA_HOME=$java_home LD_LIBRARY_PATH=$board_dir -r 2.6.15"
  "a later kernel|0|Linux 2.6.16 or newer *yes (3.2.0-4-orion5x)|JAVA_HOME=$java_home LD_LIBRARY_PATH=$board_dir -r 3.2.0-4-orion5x"
  "no JVM|1|Java 7 or newer.*NO (no java in JAVA_HOME or on PATH)|PATH=/nonexistent LD_LIBRARY_PATH=$board_dir"
  "Java 6|1|Java 7 or newer.*NO (.*Java 1.6.0_45)|JAVA_HOME=$work/1.6.0_45 LD_LIBRARY_PATH=$board_dir"
  "Java 7|0|Java 7 or newer.*yes (.*Java 1.7.0_80)|JAVA_HOME=$work/1.7.0_80 LD_LIBRARY_PATH=$board_dir"
  "a JVM of another machine|1|Java 7 or newer.*NO (.*Java 17.0.2, for x86-64; the natives are for ARM|JAVA_HOME=$work/other LD_LIBRARY_PATH=$board_dir"
  "no board library|1|libvurobot.so *NO (libvurobot.so: cannot open|JAVA_HOME=$java_home"
)
for case in "${cases[@]}"; do
  IFS='|' read -r name expected line settings <<<"$case"
  environment=() options=()
  for setting in $settings; do
    if [[ $setting == *=* ]]; then environment+=("$setting"); else options+=("$setting"); fi
  done
  actual=0
  output=$(env -u JAVA_HOME "${environment[@]}" "${emulator[@]}" "${options[@]}" "$check" "$library") ||
    actual=$?
  if [[ $actual != "$expected" ]] || ! grep -q -- "$line" <<<"$output"; then
    echo "$name: exit status $actual (expected $expected), or no line \"$line\" in:"
    echo "$output"
    status=1
  fi
done
help=$("${emulator[@]}" "$check" --help) || { echo "--help failed"; status=1; }
grep -q '^usage: ' <<<"$help" || { echo "--help gives no usage: $help"; status=1; }
# The natives' line, from a run that meets everything.
output=$(env JAVA_HOME="$java_home" LD_LIBRARY_PATH="$board_dir" "${emulator[@]}" "$check" "$library")
grep -q "libjtuvra.so loads *yes ($library)" <<<"$output" || { echo "no natives' line in:"; echo "$output"; status=1; }

# The natives record as they load (TUVRA_RECORD): the check records nothing,
# and leaves a file of that name as it was.
echo "an earlier recording" >"$work/kept.mcap"
for name in kept.mcap new.mcap; do
  env JAVA_HOME="$java_home" LD_LIBRARY_PATH="$board_dir" TUVRA_RECORD="$work/$name" \
    "${emulator[@]}" "$check" "$library" >/dev/null 2>"$work/record.err" || true
  if [[ -s $work/record.err ]]; then echo "with TUVRA_RECORD=$name:"; cat "$work/record.err"; status=1; fi
done
if [[ $(cat "$work/kept.mcap") != "an earlier recording" ]] || [[ -e $work/new.mcap ]] ||
  compgen -G "$work/kept.*.mcap" >/dev/null; then
  echo "jtuvra-check recorded with TUVRA_RECORD set:"; ls -l "$work"
  status=1
fi

highest=$(objdump -T "$check" | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' | sort -uV | tail -1)
if [[ $(printf '%s\n' "$highest" "$floor" | sort -V | tail -1) != "$floor" ]]; then
  echo "jtuvra-check needs GLIBC_$highest, above the floor GLIBC_$floor"
  status=1
fi
((status == 0)) && echo "${#cases[@]} cases as expected; the program needs at most GLIBC_$highest"
exit $status
