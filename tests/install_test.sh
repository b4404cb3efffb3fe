#!/usr/bin/env bash
# Installs the build into a fresh prefix: a plain install must hold only what
# belongs on the board, and libjtuvra.so no search path of its own. Builds a
# native caller against the CMake package and runs it; with the simulation,
# installs that component too and runs the demo with the installed launcher.
# Environment: LIBDIR (the libraries' folder under the prefix), TOOLCHAIN (a
# cross build's toolchain file), EMULATOR (runs the target's programs),
# BOARD_DIR (where the board library is found), SIMULATION (1 when the build
# has the simulation), BOARD_CHECK (1 when the build has jtuvra-check), SITE
# (1 when the build makes the guide's site).
set -euo pipefail
build=$1 source=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

# Every installed file matches a pattern, and every pattern but the
# Javadoc's pages some file.
patterns=(
  include/jtuvra/jtuvra.h
  "$LIBDIR/cmake/jtuvra/jtuvraConfig.cmake"
  "$LIBDIR/cmake/jtuvra/jtuvraConfigVersion.cmake"
  "$LIBDIR/cmake/jtuvra/jtuvraTargets.cmake"
  "$LIBDIR/cmake/jtuvra/jtuvraTargets-*.cmake"
  "$LIBDIR/jni/libjtuvra.so"
  share/java/tuvra.jar
  'share/java/tuvra-[0-9]*.jar'
  share/doc/jtuvra/javadoc/index.html
  'share/maven-repo/org/jtuvra/tuvra/[0-9]*/tuvra-[0-9]*.pom'
  'share/maven-repo/org/jtuvra/tuvra/[0-9]*/tuvra-[0-9]*.jar'
  share/maven-repo/org/jtuvra/tuvra/debian/tuvra-debian.pom
  share/maven-repo/org/jtuvra/tuvra/debian/tuvra-debian.jar
  share/doc/jtuvra/README.md
)
# The guide's site but the simulation's chapters and the pages of its tools.
[[ ${SITE:-0} == 1 ]] && patterns+=(share/doc/jtuvra/html/index.html share/doc/jtuvra/html/api/tuvra/index.html
                                    share/doc/jtuvra/html/reference/jtuvra-serve.html
                                    share/doc/jtuvra/html/images/viewer.png 'share/doc/jtuvra/html/*')
[[ ${BOARD_CHECK:-0} == 1 ]] && patterns+=(bin/jtuvra-check)
patterns+=(bin/jtuvra-runner bin/jtuvra-serve)
status=0
declare -A used
while read -r file; do
  matched=0
  for pattern in "${patterns[@]}" 'share/doc/jtuvra/javadoc/*'; do
    # shellcheck disable=SC2053 # the pattern is a glob on purpose
    if [[ $file == $pattern ]]; then matched=1; used[$pattern]=1; break; fi
  done
  ((matched)) || { echo "a plain install holds $file"; status=1; }
done < <(cd "$prefix" && find . ! -type d | sed 's|^\./||' | sort)
for pattern in "${patterns[@]}"; do
  [[ -n ${used[$pattern]:-} ]] || { echo "a plain install lacks $pattern"; status=1; }
done
simulation_pages=
# A board's tree makes no site.
[[ ! -d $prefix/share/doc/jtuvra/html ]] ||
  simulation_pages=$(cd "$prefix" && find share/doc/jtuvra/html \( -path '*/html/sim/*' -o -path '*/api/tuvra-sim/*' \
                     -o -name 'tuvra-*.html' -o -name 'jtuvra-spot-picture.html' \) | head -3)
[[ -z $simulation_pages ]] || { echo "a plain install holds the simulation's pages: $simulation_pages"; status=1; }
if readelf -d "$prefix/$LIBDIR/jni/libjtuvra.so" | grep -E 'R(UN)?PATH'; then
  echo "the installed libjtuvra.so has a search path of its own"
  status=1
fi
((status == 0)) || exit 1
echo "plain install: the board's files only"

cross=()
[[ -n ${TOOLCHAIN:-} ]] && cross=(-DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN")
# The linker checks libjtuvra.so's own needs, so it must see a board library.
cmake -S "$source/tests/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" "${cross[@]}" \
  -DCMAKE_EXE_LINKER_FLAGS="-Wl,-rpath-link,$BOARD_DIR" >/dev/null
cmake --build "$work/consumer" >/dev/null
# shellcheck disable=SC2086 # the emulator may be a command with arguments
LD_LIBRARY_PATH=$BOARD_DIR ${EMULATOR:-} "$work/consumer/consumer" | tee "$work/consumer.out"
grep -qx 'red 48 green 32 blue 16' "$work/consumer.out"
grep -qx 'proximity null' "$work/consumer.out"
if [[ ${BOARD_CHECK:-0} == 1 ]]; then
  # Installed, the check finds the natives beside itself.
  # shellcheck disable=SC2086 # the emulator may be a command with arguments
  LD_LIBRARY_PATH=$BOARD_DIR ${EMULATOR:-} "$prefix/bin/jtuvra-check" >"$work/check.out" || true
  grep 'libjtuvra.so loads *yes' "$work/check.out"
fi

[[ ${SIMULATION:-0} == 1 ]] || exit 0
cmake --install "$build" --prefix "$prefix" --component Simulation >/dev/null
simulation=$LIBDIR/jtuvra-simulation
found=$(cd "$prefix" && find . -name 'libv*.so*' | sed 's|^\./||' | sort | tr '\n' ' ')
expected="$simulation/libvurobot.so $simulation/libvwebcam.so "
# The replay and the tethered boards are built for a PC only.
[[ ${REPLAY:-0} != 1 ]] || expected+="$simulation/replay/libvurobot.so $simulation/tether/libvurobot.so "
if [[ $found != "$expected" ]]; then
  echo "the simulation's libraries are not (only) in $simulation: $found"
  exit 1
fi
# The simulation's chapters, its tools' pages and its Javadoc complete the site.
if [[ ${SITE:-0} == 1 ]]; then
  for page in sim/getting-started.html sim/recordings.html reference/tuvra-run.html api/tuvra-sim/index.html; do
    [[ -f $prefix/share/doc/jtuvra/html/$page ]] || { echo "the simulation does not install html/$page"; exit 1; }
  done
fi
# The launcher runs this machine's java.
[[ -z ${EMULATOR:-} ]] || exit 0
"$prefix/bin/tuvra-run" --clock deterministic -cp "$prefix/share/jtuvra/tuvra-demo.jar" \
  tuvra.demo.Demo > "$work/demo.out"
grep 'reached the red ball' "$work/demo.out"
# What --print-config prints runs a program the way an IDE would: plain java
# with those options, that class path entry and that environment.
config=$("$prefix/bin/tuvra-run" --print-config)
section() { awk -v s="# $1" '$0 == s {on = 1; next} /^#/ {on = 0} on' <<<"$config"; }
mapfile -t options < <(section "JVM options")
mapfile -t environment < <(section environment)
env "${environment[@]}" java "${options[@]}" \
  -cp "$(section "class path"):$prefix/share/jtuvra/tuvra-demo.jar" tuvra.demo.Demo --steps 1 \
  > "$work/ide.out"
grep -q '^step  1: spot' "$work/ide.out"
