#!/usr/bin/env bash
# Installs the build into a fresh prefix, builds a native caller against its
# CMake package, and runs a Java program with the installed launcher.
set -euo pipefail
build=$1 source=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
test -f "$work/prefix/share/doc/jtuvra/javadoc/index.html"
cmake -S "$source/tests/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
"$work/consumer/consumer" | tee "$work/consumer.out"
grep -qx 'red 48 green 32 blue 16' "$work/consumer.out"
grep -qx 'proximity null' "$work/consumer.out"
"$work/prefix/bin/tuvra-run" --clock deterministic -cp "$work/prefix/share/java/tuvra-demo.jar" \
  tuvra.demo.Demo > "$work/demo.out"
grep 'reached the red ball' "$work/demo.out"
# What --print-config prints runs a program the way an IDE would: plain java
# with those options, that class path entry and that environment.
config=$("$work/prefix/bin/tuvra-run" --print-config)
section() { awk -v s="# $1" '$0 == s {on = 1; next} /^#/ {on = 0} on' <<<"$config"; }
mapfile -t options < <(section "JVM options")
mapfile -t environment < <(section environment)
env "${environment[@]}" java "${options[@]}" \
  -cp "$(section "class path"):$work/prefix/share/java/tuvra-demo.jar" tuvra.demo.Demo --steps 1 \
  > "$work/ide.out"
grep -q '^step  1: spot' "$work/ide.out"
