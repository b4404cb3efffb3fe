#!/usr/bin/env bash
# Installs the Java API (org.jtuvra:tuvra) and, where the build has the
# simulation, its test API (org.jtuvra:tuvra-sim) from a build folder into a
# Maven local repository, nothing downloaded. A build made with
# JTUVRA_OTHER_BUILD installs the API's jar for both machines.
# Usage: tools/maven-install.sh [BUILD [REPOSITORY]]
# (defaults: build, and ~/.m2/repository).
set -euo pipefail
build=${1:-$(dirname "$0")/../build}
repository=${2:-$HOME/.m2/repository}
[[ -d $build/maven/repository ]] || {
  echo "no Maven artifacts in $build (build it first: cmake --build $build)" >&2
  exit 1
}
mkdir -p "$repository"
cp -r "$build/maven/repository/." "$repository/"
(cd "$build/maven/repository" && find . -name '*.pom' | sed 's|^\./|installed |')
