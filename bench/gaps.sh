#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The longest wait of the windows while one huge folder is read: window_scan (the scan as the
# windows run it, bench/window_scan.cpp) on a tree whose one folder holds 300 000 or 3 000 000
# files, with the read-ahead on and off, warm cache. Prints a markdown table of the longest gap
# between two event pumps and of the scan's time (medians over the rounds; the gap is the longest
# of all rounds), and saves it as bench/results/<date>-gaps.md.
#
#   bench/gaps.sh [--rounds N] [--cache DIR] [--baseline WINDOW_SCAN] [300k|3m]...
#                                  (default: 300k 3m, 3 rounds)
#
# --baseline runs another build's window_scan beside this one in every round (an older build,
# to compare a change on the same machine at the same time). The trees are made once under the
# cache folder (default /var/tmp/bramblet-bench): flat-300k/files/ and flat-3m/files/, empty
# files named by number (the first sparse, of 4096 bytes), the scan's root being flat-N (so that with the read-ahead a worker reads
# the folder while the scan waits for it). 3 000 000 files take about 3 million inodes and a few
# hundred MB of memory while read.
source "$(dirname "$0")/../scripts/lib.sh"

rounds=3
cache=${BRAMBLET_BENCH_CACHE:-/var/tmp/bramblet-bench}
baseline=""
sizes=()
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --cache) cache=$2; shift 2 ;;
    --baseline) baseline=$2; shift 2 ;;
    300k|3m) sizes+=("$1"); shift ;;
    *) echo "usage: bench/gaps.sh [--rounds N] [--cache DIR] [--baseline WINDOW_SCAN] [300k|3m]..." >&2
       exit 2 ;;
  esac
done
[ ${#sizes[@]} -eq 0 ] && sizes=(300k 3m)

ensure_packages python3
build=$BRAMBLET_ROOT/build/bench
build_tree "$build" -DCMAKE_BUILD_TYPE=Release -DBRAMBLET_TESTS=OFF -DBRAMBLET_BENCH=ON >/dev/null
window_scan=$build/bench/window_scan

# flat_tree SIZE: prints the tree's root, making it when its stamp is missing.
flat_tree() {
  local count root
  case $1 in 300k) count=300000 ;; 3m) count=3000000 ;; esac
  root=$cache/flat-$1
  if [ ! -f "$root/.stamp-$count-v2" ]; then
    rm -rf "$root"
    mkdir -p "$root/files"
    python3 - "$root/files" "$count" <<'PY'
import os, sys
folder, count = sys.argv[1], int(sys.argv[2])
fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
for i in range(count):
    os.close(os.open(str(i), os.O_CREAT | os.O_WRONLY, 0o644, dir_fd=fd))
# One file of a size (sparse: no block): an empty tree would keep the window's old picture, and
# window_scan waits for the drawing after the scan.
os.truncate(os.path.join(folder, "0"), 4096)
os.close(fd)
PY
    touch "$root/.stamp-$count-v2"
  fi
  echo "$root"
}

results=$BRAMBLET_ROOT/bench/results/$(date -u +%Y-%m-%d)-gaps.md
table=$(mktemp)
trap 'rm -f "$table"' EXIT
{
  echo "| folder | read-ahead | scanner | scan s | longest gap ms |"
  echo "|---|---|---|---:|---:|"
} >"$table"

for size in "${sizes[@]}"; do
  tree=$(flat_tree "$size")
  for setting in on 0; do
    settings=()
    [ "$setting" = 0 ] && settings=(BRAMBLET_READAHEAD=0)
    for scanner in "$window_scan" ${baseline:+"$baseline"}; do
      name=this
      [ "$scanner" = "$baseline" ] && name=baseline
      env "${settings[@]}" "$scanner" --rounds 1 "$tree" >/dev/null 2>&1 || true  # warms the caches
      result=$(env "${settings[@]}" "$scanner" --rounds "$rounds" "$tree" 2>/dev/null) ||
        { echo "$scanner failed" >&2; exit 1; }
      read -r seconds gap <<<"$result"
      printf '| %s files | %s | %s | %.3f | %.1f |\n' "$size" "$setting" "$name" "$seconds" \
        "$(python3 -c "print($gap * 1000)")" | tee -a "$table"
    done
  done
done

{
  echo "# Longest waits of the windows while one huge folder is read"
  echo
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs, warm cache, $rounds rounds;"
  echo "window_scan (bench/window_scan.cpp): from the click on \"Change To:\" to the first drawing"
  echo "after the scan (median), and the longest stretch without an event pump (longest of all rounds)."
  echo
  cat "$table"
} >"$results"
echo "saved $results"
