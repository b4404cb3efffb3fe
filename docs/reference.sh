#!/usr/bin/env bash
# A tool's page of the guide's reference, made from the tool itself, so that
# the page says what the installed program says: its --help as printed, or,
# for a tool without --help, its manual page as man renders it.
# Arguments: OUT.md NAME MANUAL_PAGE [PROGRAM [ARGUMENTS...]]
set -euo pipefail
out=$1 name=$2 page=$3; shift 3
# The manual page's one-line summary, after "NAME \-".
summary=$(sed -n '/^\.SH NAME/{n;p;q}' "$page" | sed -e 's/^.* \\- //' -e 's/\\-/-/g')
{
  printf '# %s\n\n%s.\n\n' "$name" "${summary^}"
  if (($#)); then
    program=$1; shift
    printf 'What `%s --help` prints (its manual page, `man %s`, says the same):\n\n```text\n' "$name" "$name"
    # argv[0] as installed, for the usage line.
    (exec -a "$name" "$program" "$@" --help)
  else
    printf 'Its manual page, `man %s`:\n\n```text\n' "$name"
    LC_ALL=C.UTF-8 MANWIDTH=80 man --nh --nj -E UTF-8 -l "$page" 2>/dev/null | col -bx
  fi
  printf '```\n'
} >"$out.tmp"
mv "$out.tmp" "$out"
