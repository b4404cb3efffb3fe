#!/usr/bin/env bash
# Each manual page against its program's --help: the page names every option
# (--name) and variable (TUVRA_*, VWEBCAM_*) that --help prints, every option
# that the page lists is one that --help prints, and groff finds no fault.
# Arguments: pairs of a page and its program.
set -euo pipefail
status=0
while (($#)); do
  page=$1 program=$2; shift 2
  name=$(basename "$page")
  help=$("$program" --help) || { echo "$program --help failed"; status=1; continue; }
  # The page's text without font changes and with plain hyphens.
  text=$(sed -e 's/\\f[BIRP]//g' -e 's/\\-/-/g' "$page")
  mapfile -t named < <(grep -oE -- '--[a-z][a-z-]*|\b(TUVRA|VWEBCAM)_[A-Z_]+' <<<"$help" | sort -u)
  ((${#named[@]})) || { echo "$program --help names no option"; status=1; }
  for word in "${named[@]}"; do
    grep -qE -- "(^|[^A-Za-z_-])$word([^A-Za-z_-]|\$)" <<<"$text" || {
      echo "$name does not name $word, which $program --help prints"; status=1; }
  done
  # The options the page describes: the tags of its paragraphs.
  mapfile -t listed < <(grep -A1 '^\.TP' "$page" | sed -e 's/\\-/-/g' |
                        grep -oE '^\.B[IR]? --[a-z][a-z-]*' | awk '{print $2}')
  for option in "${listed[@]}"; do
    grep -qE -- "(^|[^a-z-])$option([^a-z-]|\$)" <<<"$help" || {
      echo "$name describes $option, which $program --help does not print"; status=1; }
  done
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
  [[ -z $warnings ]] || { echo "$name: $warnings"; status=1; }
  echo "$name: ${#named[@]} options and variables of --help, ${#listed[@]} options described"
done
exit $status
