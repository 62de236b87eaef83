#!/bin/sh
# SPDX-License-Identifier: MIT
# name_characters.sh SRC: the private characters that stand in the system's text for a "\" inside
# a name (U+F05C), a name's final space (U+F020) and the escape before either held by a name itself
# (U+F01B) are spelled in platform/NameMapping.cpp alone, as escapes or as their bytes: every
# other file asks NameMapping.h. Prints each file that spells one itself.
src=${1%/}
status=0
for file in $(find "$src" \( -name '*.h' -o -name '*.cpp' \) | sort); do
  [ "$file" = "$src/platform/NameMapping.cpp" ] && continue
  if LC_ALL=C grep -qiE '\\xEF\\x8[01]\\x(9C|A0|9B)|\\u(F05C|F020|F01B)' "$file" ||
    LC_ALL=C grep -q "$(printf '\357\201\234\|\357\200\240\|\357\200\233')" "$file"; then
    echo "${file#"$src"/}: spells a private character of names (NameMapping.h)"
    status=1
  fi
done
exit $status
