#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, when
# missing. --arm adds the board's cross toolchain, its libraries, its Java
# runtime and qemu-arm; --armel the soft-float board's cross toolchain and
# qemu-arm, and its libraries and Java runtime in a folder of their own
# (tools/armel-root.sh); --bench adds what the benchmark compares against,
# and with --arm the board's Google Benchmark, to run the benchmarks under
# qemu-arm.
set -euo pipefail

packages=(cmake make ccache g++ clang libclang-rt-14-dev pkg-config openjdk-17-jdk-headless libgtest-dev
          libbenchmark-dev libpng-dev util-linux locales dpkg-dev file lintian unzip
          libbox2d-dev nlohmann-json3-dev junit5 libcpp-httplib-dev chromium chromium-driver
          maven libsurefire-java libmaven-compiler-plugin-java libmaven-jar-plugin-java
          libmaven-resources-plugin-java libmaven-install-plugin-java libmaven-shade-plugin-java
          nodejs slurmctld slurmd slurm-client munge
          openssh-client openssh-server mkdocs)
arm=0 armel=0 bench=0
for option in "$@"; do
  case "$option" in
    --arm) arm=1
           packages+=(g++-arm-linux-gnueabihf qemu-user libstdc++6:armhf libpng-dev:armhf
                      libgtest-dev:armhf openjdk-17-jre-headless:armhf libbox2d-dev:armhf) ;;
    --armel) armel=1
             packages+=(g++-arm-linux-gnueabi qemu-user) ;;
    --bench) bench=1
             packages+=(libopencv-dev) ;;
    *) echo "unknown option $option" >&2; exit 2 ;;
  esac
done
if ((arm && bench)); then packages+=(libbenchmark-dev:armhf); fi

sudo=""
[[ $(id -u) -eq 0 ]] || sudo=sudo
updated=0
add_architecture() {
  if ! dpkg --print-foreign-architectures | grep -qx "$1"; then
    $sudo dpkg --add-architecture "$1"
    $sudo apt-get update -q
    updated=1
  fi
}
if ((arm)); then add_architecture armhf; fi
if ((armel)); then add_architecture armel; fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  ((updated)) || $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
if ((armel)); then
  "$(dirname "$0")/armel-root.sh"
fi

# The independent MCAP reader that the recording tests check our files with,
# at the versions its lockfile names. Debian's nodejs comes without npm; a
# nodejs of node's own makers brings its own.
if ! command -v npm >/dev/null; then
  ((updated)) || $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends npm
fi
mcap_check="$(cd "$(dirname "$0")/../tests/mcap" && pwd)"
if ! cmp -s "$mcap_check/package-lock.json" "$mcap_check/node_modules/.installed-lock.json"; then
  npm ci --prefix "$mcap_check" --no-audit --no-fund --loglevel=error
  cp "$mcap_check/package-lock.json" "$mcap_check/node_modules/.installed-lock.json"
fi
