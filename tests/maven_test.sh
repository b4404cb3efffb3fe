#!/usr/bin/env bash
# Builds the example Maven project (examples/maven) offline against Debian's
# Maven and packaged plugins and this build's artifacts, installed into a
# private local repository: "mvn -o test" runs its JUnit tests through
# tuvra-run in the simulated arena (JVM given as TUVRA_JVM; none: the tests are
# skipped), "mvn -o package" makes the one jar for the board, which then runs
# on JAVA with BOARD_DIR's board library and natives from LIBRARY_DIR (a
# folder on java.library.path) or, with LIBRARY_DIR empty, from the jar (and
# then loses to a library on java.library.path); and, when HOST_JAVA is given,
# again on it with HOST_BOARD_DIR's board library (and on ARMEL_JAVA, the
# soft-float board's, with ARMEL_BOARD_DIR's). Lines that match
# JVM_CHECK_FAILURES in any JVM's output fail it.
set -euo pipefail
source=$1 build=$2 work=$3
rm -rf "$work" && mkdir -p "$work/empty"
cp -r "$source/examples/maven" "$work/project"
"$source/tools/maven-install.sh" "$build" "$work/repository"
cd "$work/project"
mvn=(mvn -o -B -Dmaven.repo.local="$work/repository")

if [[ -n ${TUVRA_JVM:-} ]]; then
  # Surefire prints the tests' own output, -Xcheck:jni's lines included.
  "${mvn[@]}" -Dtuvra.jvm="$TUVRA_JVM" -DargLine=-Xcheck:jni test >"$work/test.log" 2>&1 || {
    cat "$work/test.log"; exit 1; }
  grep -h 'Tests run' "$work/test.log" | tail -n 1
  grep -q 'Tests run: [1-9][0-9]*, Failures: 0, Errors: 0, Skipped: 0' "$work/test.log"
  "${mvn[@]}" -Dtuvra.jvm="$TUVRA_JVM" -DargLine=-Xcheck:jni package >"$work/package.log" 2>&1 || {
    cat "$work/package.log"; exit 1; }
else
  "${mvn[@]}" -DskipTests package >"$work/package.log" 2>&1 || { cat "$work/package.log"; exit 1; }
fi
jar=target/wall-stop.jar
if cat "$work"/*.log | grep -E 'Download(ing|ed) from' |
     grep -v ' from debian: file:///usr/share/maven-repo/'; then
  echo "Maven took the above from elsewhere than Debian's packages"; exit 1
fi
unzip -l "$jar" | grep -E 'WallStop.class|tuvra/Tuvra.class|libjtuvra' | awk '{print "jar holds", $4}'

# The jar as a user runs it: no class path, no library path but LIBRARY_DIR's.
run() {  # java command, board library folder, name
  local java=$1 board=$2 name=$3
  # shellcheck disable=SC2086 # the java command may be an emulator and java
  LD_LIBRARY_PATH=$board $java -Xcheck:jni -Djava.library.path="${LIBRARY_DIR:-$work/empty}" \
    -jar "$jar" --steps 20 >"$work/$name.out" 2>&1 || { cat "$work/$name.out"; return 1; }
  cat "$work/$name.out"
  grep -q '^OS revision .*, battery [0-9]* mV$' "$work/$name.out"
  grep -Eq '^(no wall in 20 steps|stopped at a wall after [0-9]+ steps)$' "$work/$name.out"
}
run "$JAVA" "$BOARD_DIR" target
# A library on java.library.path wins over the jar's, even one that cannot load.
if [[ -z ${LIBRARY_DIR:-} ]]; then
  mkdir -p "$work/installed" && : >"$work/installed/libjtuvra.so"
  if LIBRARY_DIR=$work/installed run "$JAVA" "$BOARD_DIR" installed >/dev/null; then
    echo "the jar's natives won over the library on java.library.path"; exit 1
  fi
  grep -q "$work/installed/libjtuvra.so" "$work/installed.out" || { cat "$work/installed.out"; exit 1; }
  echo "a library on java.library.path wins over the jar's"
fi
[[ -z ${HOST_JAVA:-} ]] || run "$HOST_JAVA" "$HOST_BOARD_DIR" host
[[ -z ${ARMEL_JAVA:-} ]] || run "$ARMEL_JAVA" "$ARMEL_BOARD_DIR" armel
# -Xcheck:jni's complaints, wherever Maven put the JVMs' output.
if grep -rE "$JVM_CHECK_FAILURES" "$work"/*.log "$work"/*.out target/surefire-reports 2>/dev/null; then
  exit 1
fi
