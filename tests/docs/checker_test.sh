#!/usr/bin/env bash
# The guide's checker finds what is broken on purpose: a sample that does not
# compile, a program that fails, a fragment, a failing shell sample, a mark on
# the wrong block, a link to no file and one to no anchor; and passes the rest.
# Arguments: the checker, then the samples' options (the fixture is added).
set -euo pipefail
checker=$1; shift
fixture=$(dirname "$0")/fixture/broken.md
fail() { echo "FAIL: $*"; status=1; }
status=0
out=$("$checker" samples "$@" "$fixture") && fail "the broken samples passed:
$out"
expect() {
  grep -qF -- "$1" <<<"$out" || fail "no line says: $1
$out"
}
expect "broken.md:24: does not compile: cannot find symbol"
expect "broken.md:33: the program ended with status 1"
expect "broken.md:43: a java sample declares no class"
expect "broken.md:56: the shell sample exited with 2"
expect "broken.md:61: marked as a program but not a java block"
expect ": 5 failures"
# The fine program and the fine shell sample raise nothing.
[[ $(grep -c '^[^ ]*broken\.md:[0-9]*:' <<<"$out") == 5 ]] || fail "other samples failed too:
$out"

site=$(mktemp -d)
trap 'rm -rf "$site"' EXIT
mkdir -p "$site/chapter" "$site/api/tuvra"
cat >"$site/index.html" <<'HTML'
<html><body><h1 id="top">Guide</h1>
<a href="chapter/">fine</a> <a href="#top">fine</a> <a href="chapter/index.html#part">fine</a>
<a href="api/tuvra/index.html">fine</a> <a href="https://example.org/">outside, unchecked</a>
<a href="missing.html">no file</a>
<a href="chapter/#nowhere">no anchor</a>
<img src="pictures/none.png">
</body></html>
HTML
echo '<html><body><h2 id="part">Part</h2><a href="../index.html#top">fine</a></body></html>' >"$site/chapter/index.html"
# The Javadoc's own links are not the guide's to keep.
echo '<html><body><a href="gone.html">javadoc</a></body></html>' >"$site/api/tuvra/index.html"
out=$("$checker" links "$site") && fail "the broken links passed:
$out"
expect "index.html:4: missing.html: no such file"
expect "index.html:5: chapter/#nowhere: no anchor #nowhere in chapter/index.html"
expect "index.html:6: pictures/none.png: no such file"
expect ": 3 failures"
exit $status
