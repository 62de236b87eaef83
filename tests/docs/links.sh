#!/bin/sh
# SPDX-License-Identifier: MIT
# links.sh ROOT: every relative link of README.md and docs/*.md leads to a file of the tree, and
# a link's "#anchor" to a heading of its target (as the forge's renderer names headings: lower
# case, punctuation dropped, spaces as "-"). Prints each broken link; then checks that a copy with
# a missing file and a missing heading fails, so that the check itself is seen to work.
set -eu
root=${1%/}

# check DIR: the links of DIR/README.md and DIR/docs/*.md; prints "FILE: TARGET" for each broken.
check() {
  dir=$1 status=0
  for file in "$dir/README.md" "$dir"/docs/*.md; do
    [ -f "$file" ] || continue
    base=$(dirname "$file")
    for target in $(grep -o '](\([^)]*\))' "$file" | sed 's/^](\(.*\))$/\1/'); do
      case $target in *://* | mailto:*) continue ;; esac
      path=${target%%#*}
      anchor=
      case $target in *'#'*) anchor=${target#*#} ;; esac
      if [ -z "$path" ]; then
        to=$file
      else
        to=$base/$path
      fi
      if [ ! -e "$to" ]; then
        echo "${file#"$dir"/}: $target: no such file"
        status=1
      elif [ -n "$anchor" ]; then
        if ! grep '^#' "$to" | sed 's/^#* *//' | LC_ALL=C tr 'A-Z' 'a-z' |
          LC_ALL=C sed 's/[^a-z0-9 _-]//g; s/ /-/g' | grep -qxF -- "$anchor"; then
          echo "${file#"$dir"/}: $target: no such heading"
          status=1
        fi
      fi
    done
  done
  return $status
}

status=0
check "$root" || status=1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$root/README.md" "$work/"
mkdir "$work/docs"
cp "$root"/docs/*.md "$work/docs/"
printf '\n[gone](docs/missing.md) and [elsewhere](#no-such-heading)\n' >>"$work/README.md"
out=$(check "$work") && {
  echo "not caught: a link to a missing file and to a missing heading"
  status=1
}
for wanted in "README.md: docs/missing.md: no such file" \
  "README.md: #no-such-heading: no such heading"; do
  printf '%s\n' "$out" | grep -qxF "$wanted" || {
    echo "not named: $wanted"
    status=1
  }
done
exit $status
