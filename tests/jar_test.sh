#!/usr/bin/env bash
# The Java API's jar runs on Java 7: every class is of class-file version 51
# or older, and the manifest names the version and a module name for module paths.
set -euo pipefail
jar=$1 version=$2
status=0
manifest=$(unzip -p "$jar" META-INF/MANIFEST.MF | tr -d '\r')
for line in "Implementation-Version: $version" "Automatic-Module-Name: tuvra"; do
  grep -qx "$line" <<<"$manifest" || { echo "the manifest lacks \"$line\""; status=1; }
done
classes=$(unzip -Z1 "$jar" | grep '\.class$')
[[ -n $classes ]] || { echo "no classes in $jar"; exit 1; }
for class in $classes; do
  # The major version: bytes 6 and 7, big-endian.
  read -r high low < <(unzip -p "$jar" "$class" | od -An -j6 -N2 -tu1)
  major=$((high * 256 + low))
  ((major <= 51)) || { echo "$class has class-file version $major"; status=1; }
done
((status == 0)) && echo "$(wc -w <<<"$classes") classes of version 51 or older; manifest as expected"
exit $status
