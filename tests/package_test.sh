#!/usr/bin/env bash
# Makes the build's Debian packages with CPack and checks each one's files,
# control fields and lintian's verdict. Environment: ARCH (the Debian
# architecture), LIBDIR (the libraries' folder under /usr), VERSION,
# SIMULATION (1 when the simulation package is made), STATIC_RUNTIME (1 when
# libjtuvra.so carries its C++ runtime), BOARD_CHECK (1 when the build has
# jtuvra-check); JAVA (the target's java command),
# SITE (1 when the build makes the guide's site);
# CHECK_JAR and BOARD_DIR: a Java program run on the unpacked runtime package
# with the board library in BOARD_DIR; with the simulation, the demo runs
# from the unpacked packages. PACKAGES: the guide's chapter whose table of packages
# must name their dependencies.
set -euo pipefail
build=$1 work=$2
rm -rf "$work" && mkdir -p "$work"
cpack --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" || {
  cat "$work/cpack.log"
  exit 1
}
runtime=$work/jtuvra_${VERSION}_$ARCH.deb
simulation=$work/jtuvra-simulation_${VERSION}_$ARCH.deb
expected=("$runtime")
[[ ${SIMULATION:-0} == 1 ]] && expected+=("$simulation")
made=$(cd "$work" && find . -maxdepth 1 -name '*.deb' | sed 's|^\./||' | sort | tr '\n' ' ')
want=$(for p in "${expected[@]}"; do basename "$p"; done | sort | tr '\n' ' ')
[[ $made == "$want" ]] || { echo "packages made: $made; expected: $want"; exit 1; }

status=0
fail() { echo "$*"; status=1; }

# Every file of the package matches one of the patterns, and every pattern
# whose last word is not "any" some file.
check_files() {
  local package=$1; shift
  declare -A used=()
  local file pattern matched
  while read -r file; do
    matched=0
    for pattern in "$@"; do
      # shellcheck disable=SC2053 # the pattern is a glob on purpose
      if [[ $file == ${pattern% any} ]]; then matched=1; used[$pattern]=1; break; fi
    done
    ((matched)) || fail "$(basename "$package") holds $file"
  done < <(dpkg-deb --fsys-tarfile "$package" | tar -t | grep -v '/$' | sed 's|^\./||')
  for pattern in "$@"; do
    [[ $pattern == *' any' || -n ${used[$pattern]:-} ]] || fail "$(basename "$package") lacks $pattern"
  done
}

field() { dpkg-deb -f "$1" "$2"; }

board_check=()
[[ ${BOARD_CHECK:-0} == 1 ]] && board_check=(usr/bin/jtuvra-check usr/share/man/man1/jtuvra-check.1.gz)
# The guide's site: the simulation's package adds its chapters, its tools'
# pages and its Javadoc.
site=() simulation_site=()
if [[ ${SITE:-0} == 1 ]]; then
  site=(usr/share/doc/jtuvra/html/index.html usr/share/doc/jtuvra/html/java-api.html
        usr/share/doc/jtuvra/html/api/tuvra/index.html 'usr/share/doc/jtuvra/html/* any')
  simulation_site=(usr/share/doc/jtuvra/html/sim/getting-started.html
                   usr/share/doc/jtuvra/html/reference/tuvra-run.html
                   usr/share/doc/jtuvra/html/api/tuvra-sim/index.html
                   'usr/share/doc/jtuvra/html/sim/* any' 'usr/share/doc/jtuvra/html/api/tuvra-sim/* any'
                   'usr/share/doc/jtuvra/html/reference/tuvra-*.html any'
                   usr/share/doc/jtuvra/html/reference/jtuvra-spot-picture.html)
fi
check_files "$runtime" "${board_check[@]}" "${site[@]}" usr/bin/jtuvra-runner usr/share/man/man1/jtuvra-runner.1.gz \
  usr/bin/jtuvra-serve usr/share/man/man1/jtuvra-serve.1.gz \
  usr/include/jtuvra/jtuvra.h "usr/$LIBDIR/jni/libjtuvra.so" \
  "usr/$LIBDIR/cmake/jtuvra/jtuvraConfig.cmake" "usr/$LIBDIR/cmake/jtuvra/jtuvraConfigVersion.cmake" \
  "usr/$LIBDIR/cmake/jtuvra/jtuvraTargets.cmake" "usr/$LIBDIR/cmake/jtuvra/jtuvraTargets-*.cmake" \
  usr/share/java/tuvra.jar "usr/share/java/tuvra-$VERSION.jar" usr/share/doc/jtuvra/copyright \
  usr/share/doc/jtuvra/changelog.gz usr/share/doc-base/jtuvra \
  usr/share/doc/jtuvra/javadoc/index.html 'usr/share/doc/jtuvra/javadoc/* any' \
  "usr/share/maven-repo/org/jtuvra/tuvra/$VERSION/tuvra-$VERSION.pom" \
  "usr/share/maven-repo/org/jtuvra/tuvra/$VERSION/tuvra-$VERSION.jar" \
  usr/share/maven-repo/org/jtuvra/tuvra/debian/tuvra-debian.pom \
  usr/share/maven-repo/org/jtuvra/tuvra/debian/tuvra-debian.jar \
  usr/share/doc/jtuvra/README.md
depends=$(field "$runtime" Depends)
echo "jtuvra Depends: $depends"
[[ $depends == *'libc6 (>= '* ]] || fail "jtuvra does not depend on the C library"
# Nothing but the C and C++ runtimes: what the simulation uses stays in its own package.
allowed=' libc6 libgcc-s1 libstdc++6 '
[[ ${STATIC_RUNTIME:-0} == 1 ]] && allowed=' libc6 '
read -ra names <<<"$(sed 's/([^)]*)//g; s/[,|]/ /g' <<<"$depends")"
for name in "${names[@]}"; do
  [[ $allowed == *" $name "* ]] || fail "jtuvra depends on $name"
done

if [[ ${SIMULATION:-0} == 1 ]]; then
  check_files "$simulation" usr/bin/tuvra-run usr/share/jtuvra/tuvra-remote usr/bin/jtuvra-spot-picture usr/bin/tuvra-view \
    usr/bin/tuvra-record usr/share/man/man1/tuvra-record.1.gz \
    usr/bin/tuvra-sweep usr/share/man/man1/tuvra-sweep.1.gz usr/share/jtuvra/worlds/random-ball.json \
    usr/bin/tuvra-world usr/share/man/man1/tuvra-world.1.gz usr/share/jtuvra/worlds/leader-follower.json \
    usr/share/jtuvra/www/index.html usr/share/jtuvra/www/view.css usr/share/jtuvra/www/view.js \
    usr/share/jtuvra/www/page.js usr/share/jtuvra/www/recording.html \
    usr/share/jtuvra/www/recording.css usr/share/jtuvra/www/recording.js \
    "usr/$LIBDIR/jtuvra-simulation/libvurobot.so" "usr/$LIBDIR/jtuvra-simulation/libvwebcam.so" \
    "usr/$LIBDIR/jtuvra-simulation/replay/libvurobot.so" \
    "usr/$LIBDIR/jtuvra-simulation/tether/libvurobot.so" \
    "usr/$LIBDIR/jtuvra-simulation/libtuvrasim.so" usr/share/java/tuvra-sim.jar \
    "usr/share/java/tuvra-sim-$VERSION.jar" usr/share/jtuvra/jvm/bin/java \
    "usr/share/maven-repo/org/jtuvra/tuvra-sim/$VERSION/tuvra-sim-$VERSION.pom" \
    "usr/share/maven-repo/org/jtuvra/tuvra-sim/$VERSION/tuvra-sim-$VERSION.jar" \
    usr/share/maven-repo/org/jtuvra/tuvra-sim/debian/tuvra-sim-debian.pom \
    usr/share/maven-repo/org/jtuvra/tuvra-sim/debian/tuvra-sim-debian.jar \
    usr/share/jtuvra/worlds/arena.json usr/share/jtuvra/scene.png usr/share/jtuvra/tuvra-demo.jar \
    usr/share/man/man1/tuvra-run.1.gz usr/share/man/man1/tuvra-view.1.gz \
    usr/share/man/man1/jtuvra-spot-picture.1.gz \
    usr/share/doc/jtuvra-simulation/copyright usr/share/doc/jtuvra-simulation/changelog.gz \
    usr/share/doc-base/jtuvra-simulation usr/share/doc/jtuvra-simulation/javadoc/index.html \
    'usr/share/doc/jtuvra-simulation/javadoc/* any' usr/share/doc/jtuvra-simulation/examples/maven/pom.xml \
    'usr/share/doc/jtuvra-simulation/examples/maven/* any' \
    'usr/share/doc/jtuvra-simulation/examples/demo/*.java' \
    usr/share/doc/jtuvra-simulation/foxglove-layout.json "${simulation_site[@]}"
  depends=$(field "$simulation" Depends)
  echo "jtuvra-simulation Depends: $depends"
  [[ $depends == *"jtuvra (= $VERSION)"* ]] || fail "jtuvra-simulation does not depend on jtuvra"
  [[ $depends == *java17-runtime-headless* ]] || fail "jtuvra-simulation does not depend on Java 17"
fi

# The guide's table of packages names each one's dependencies, no more.
names() { sed 's/([^)]*)//g; s/[,|]/ /g; s/ or / /g' | tr -s ' ' '\n' | grep -v '^$' | sort -u | tr '\n' ' '; }
for package in "${expected[@]}"; do
  row=$(basename "$package" | sed "s/_${VERSION}_/_VERSION_/")
  cell=$(awk -F' [|] ' -v p="| \`$row\`" 'index($0, p) == 1 {print $NF}' "$PACKAGES")
  [[ -n $cell ]] || { fail "the guide's table of packages has no row for $row"; continue; }
  listed=$(grep -o '`[^`]*`' <<<"$cell" | tr -d '`' | names)
  actual=$(field "$package" Depends | names)
  [[ $listed == "$actual" ]] || fail "the guide says $row depends on $listed; it depends on $actual"
done

for package in "${expected[@]}"; do
  [[ $(field "$package" Architecture) == "$ARCH" ]] || fail "$(basename "$package") is not for $ARCH"
  [[ $(field "$package" Version) == "$VERSION" ]] || fail "$(basename "$package") is not $VERSION"
done
# The packaged (stripped) library and jar, found the way Debian's JVMs find them.
unpacked=$work/unpacked
dpkg-deb -x "$runtime" "$unpacked"
# shellcheck disable=SC2086 # the java command may be an emulator and java
if LD_LIBRARY_PATH=$BOARD_DIR $JAVA -Xcheck:jni -Djava.library.path="$unpacked/usr/$LIBDIR/jni" \
     -cp "$CHECK_JAR:$unpacked/usr/share/java/tuvra.jar" AltBoardCheck >"$work/check.out" 2>&1; then
  echo "the packaged library and jar work: $(grep -c '^ok' "$work/check.out") checks"
else
  cat "$work/check.out"
  fail "the packaged library and jar do not work"
fi

# The simulation package's launcher runs the demo from the unpacked packages.
if [[ ${SIMULATION:-0} == 1 ]]; then
  dpkg-deb -x "$simulation" "$unpacked"
  # Maven's links in Debian's repository lead to the packaged jars, and the
  # launcher's link for surefire to the launcher.
  for link in "$unpacked"/usr/share/maven-repo/org/jtuvra/*/*/*.jar; do
    [[ -f $link ]] || fail "${link#"$unpacked"} leads nowhere"
  done
  "$unpacked/usr/share/jtuvra/jvm/bin/java" --help | grep -q '^Usage: tuvra-run' ||
    fail "/usr/share/jtuvra/jvm/bin/java is not tuvra-run"
  if "$unpacked/usr/bin/tuvra-run" -cp "$unpacked/usr/share/jtuvra/tuvra-demo.jar" tuvra.demo.Demo \
       --steps 2 >"$work/demo.out" 2>&1 && grep -q '^step  2:' "$work/demo.out"; then
    echo "the packaged launcher runs the demo"
  else
    cat "$work/demo.out"
    fail "the packaged launcher does not run the demo"
  fi
fi

if ! verdict=$(lintian --fail-on error,warning "${expected[@]}" 2>&1); then
  fail "lintian finds fault:"
fi
grep -v 'root privileges' <<<"$verdict" || true
exit $status
