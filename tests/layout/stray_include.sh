#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# stray_include.sh CHECK RULES SRC: the layout check fails on a copy of the sources in which one
# wing includes another wing's header that its library does not link (the read-ahead reaching
# into the POSIX service's mounts, the exports into the settings store, the contracts into the
# read-ahead), and passes on the copy as it is.
set -euo pipefail
check=$1 rules=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$src" "$work/src"
"$check" "$rules" "$work/src" >/dev/null || { echo "the sources as they are fail the check"; exit 1; }

status=0
while read -r file header; do
  cp -r "$src/." "$work/src/"
  # After the file's first include, so that the line stands where includes stand.
  sed -i "0,/^#include /s||#include \"$header\"\n#include |" "$work/src/$file"
  if out=$("$check" "$rules" "$work/src"); then
    echo "not caught: $file including $header"
    status=1
  elif ! grep -q "^$file:[0-9]*: includes $header" <<<"$out"; then
    echo "caught, but not named: $file including $header: $out"
    status=1
  fi
done <<'CASES'
platform/readahead/ReadAheadRead.cpp platform/posix/Mounts.h
platform/exports/ExportReader.cpp platform/settings/Settings.h
platform/Process.cpp platform/settings/Settings.h
platform/FolderListing.cpp platform/readahead/ReadAhead.h
platform/qt/QtSurface.cpp platform/posix/PosixFileSystem.h
model/clsDir.cpp platform/posix/PosixFileSystem.h
model/clsDir.cpp render/modDrawTree.h
platform/routing/RoutingFileSystem.cpp platform/readahead/ReadAhead.h
CASES
exit $status
