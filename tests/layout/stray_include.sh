#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# stray_include.sh CHECK RULES ROOT: the layout check fails on a copy of the sources in which one
# file includes a header of a library that its own does not link (a wing reaching into another,
# the contracts into a wing, one library of src/app into the other, a test or a benchmark past
# what its program links, a test into another folder's fixtures), and on a file that belongs to
# no library; and passes on the copy as it is.
set -euo pipefail
check=$1 rules=$2 root=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for folder in src tests bench; do cp -r "$root/$folder" "$work/"; done
"$check" "$rules" "$work" >/dev/null || { echo "the sources as they are fail the check"; exit 1; }

status=0
while read -r file header; do
  cp "$work/$file" "$work/original"
  # After the file's first include, so that the line stands where includes stand.
  sed -i "0,/^#include /s||#include \"$header\"\n#include |" "$work/$file"
  if out=$("$check" "$rules" "$work"); then
    echo "not caught: $file including $header"
    status=1
  elif ! grep -q "^$file:[0-9]*: includes $header" <<<"$out"; then
    echo "caught, but not named: $file including $header: $out"
    status=1
  fi
  mv "$work/original" "$work/$file"
done <<'CASES'
src/platform/readahead/ReadAheadRead.cpp platform/posix/Mounts.h
src/platform/exports/ExportReader.cpp platform/settings/Settings.h
src/platform/Process.cpp platform/settings/Settings.h
src/platform/FolderListing.cpp platform/readahead/ReadAhead.h
src/platform/qt/QtSurface.cpp platform/posix/PosixFileSystem.h
src/model/clsDir.cpp platform/posix/PosixFileSystem.h
src/model/clsDir.cpp render/modDrawTree.h
src/platform/routing/RoutingFileSystem.cpp platform/readahead/ReadAhead.h
src/app/ProgramStart.cpp app/Start.h
src/app/Headless.h ui/frmGraph.h
src/app/main.cpp app/Start.h
tests/platform/Clock_test.cpp model/clsDir.h
tests/support/TempTree.cpp platform/posix/Mounts.h
tests/model/clsDir_test.cpp render/RecordingSurface.h
bench/render_bench.cpp ui/frmGraph.h
CASES

mkdir -p "$work/tests/stray"
echo '#include "platform/Clock.h"' >"$work/tests/stray/Loose_test.cpp"
if out=$("$check" "$rules" "$work") || ! grep -q "^tests/stray/Loose_test.cpp: belongs to no" <<<"$out"; then
  echo "not caught: a file of no library: $out"
  status=1
fi
exit $status
