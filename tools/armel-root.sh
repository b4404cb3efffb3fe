#!/usr/bin/env bash
# The soft-float board's libraries and Java runtime, in a folder of their own
# (default build-armel/root): Debian's armel packages, unpacked. apt cannot
# install them beside this machine's C library when the versions differ.
# The folder serves qemu-arm (-L) and the build (CMAKE_FIND_ROOT_PATH).
set -euo pipefail
cd "$(dirname "$0")/.."
root=${1:-build-armel/root}
packages=(libc6 libstdc++6 libgcc-s1 zlib1g zlib1g-dev libpng16-16 libpng-dev libgtest-dev
          libbox2d2 libbox2d-dev libffi8 libatomic1 openjdk-17-jre-headless)
stamp=$root/.packages
if [[ -f $stamp && $(cat "$stamp") == "${packages[*]}" ]]; then
  exit 0
fi
rm -rf "$root"
mkdir -p "$root/.debs"
(cd "$root/.debs" && apt-get download -q "${packages[@]/%/:armel}")
for deb in "$root"/.debs/*.deb; do
  dpkg-deb -x "$deb" "$root"
done
rm -rf "$root/.debs"
# Absolute links point into this machine's root: make them relative.
root_abs=$(realpath "$root")
while IFS= read -r link; do
  target=$(readlink "$link")
  [[ $target == /* ]] || continue
  ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$root_abs$target")" "$link"
done < <(find "$root_abs" -type l)
echo "${packages[*]}" > "$stamp"
echo "armel root in $root"
