#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The settings store on a large file: a headless run that seeds a store of about 140 MB (another
# program's section of two million keys) and one that reads it already seeded. Seeding writes
# its eleven keys with one rewrite of the file, so both take well under a second or two.
#
#   bench/settings.sh [--runs N]      (default: 5 rounds; prints the median of each)
source "$(dirname "$0")/../scripts/lib.sh"

runs=5
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    *) echo "usage: bench/settings.sh [--runs N]" >&2; exit 2 ;;
  esac
done

ensure_packages python3
build=$BRAMBLET_ROOT/build/bench
build_tree "$build" -DCMAKE_BUILD_TYPE=Release -DBRAMBLET_TESTS=OFF -DBRAMBLET_BENCH=ON >/dev/null
bramblet=$build/src/bramblet

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/config" "$work/tree/a"
head -c 3000 /dev/zero >"$work/tree/a/f"
python3 - "$work/large.ini" <<'EOF'
import sys
with open(sys.argv[1], "w") as f:
    f.write("[Other]\n")
    for i in range(2000000):
        f.write("key%07d=%s\n" % (i, "v" * 58))
EOF

seconds() { # COMMAND...: wall time in seconds
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l 2>/dev/null || python3 -c "print($end - $start)"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

seed=() again=()
for _ in $(seq "$runs"); do
  cp "$work/large.ini" "$work/config/QTX.ini"
  seed+=("$(seconds env XDG_CONFIG_HOME="$work/config" "$bramblet" --report "$work/tree")")
  again+=("$(seconds env XDG_CONFIG_HOME="$work/config" "$bramblet" --report "$work/tree")")
done
printf 'store of %s bytes: seeding %.3f s, already seeded %.3f s (medians of %d)\n' \
  "$(stat -c %s "$work/large.ini")" "$(printf '%s\n' "${seed[@]}" | median)" \
  "$(printf '%s\n' "${again[@]}" | median)" "$runs"
