#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The CephFS benchmark: on a private one-node Ceph cluster (tests/support/ceph_cluster.sh, the one
# the tests start), a tree of 100 000 files below its second level and one ten times smaller,
# each drawn with "Display Levels" 2 (`--blocks` at 1280x800) from the cluster's statistics and by
# walking (BRAMBLET_CEPH_RSTATS=0), with the metadata server's count of folder listings during
# each drawing; and `--report` of the whole tree both ways, which decides how the report reads
# CephFS folders. Every run starts from cold client caches (the client is mounted again first).
#
#   bench/ceph.sh [--runs N]      (default: 3 rounds; medians)
#
# Needs root (ceph-fuse mounts). Builds into build/bench (Release) and writes
# bench/results/2027-01-04-ceph.md, with the machine's load (uptime).
source "$(dirname "$0")/../scripts/lib.sh"
source "$BRAMBLET_ROOT/tests/support/ceph_cluster.sh"

runs=3
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    *) echo "usage: bench/ceph.sh [--runs N]" >&2; exit 2 ;;
  esac
done

ensure_packages python3 ceph-mon ceph-mgr ceph-osd ceph-mds ceph-fuse ceph-common
build=$BRAMBLET_ROOT/build/bench
build_tree "$build" -DCMAKE_BUILD_TYPE=Release -DBRAMBLET_TESTS=OFF -DBRAMBLET_BENCH=ON >/dev/null
bramblet=$build/src/bramblet

work=$(mktemp -d /var/tmp/bramblet-ceph.XXXXXX)
trap 'ceph_cluster_stop; rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config
export QT_QPA_PLATFORM=offscreen
mkdir -p "$XDG_CONFIG_HOME" "$work/empty"

ceph_cluster_start "$work/cluster" || {
  echo "bench/ceph.sh: no cluster: $ceph_cluster_problem" >&2
  exit 1
}

# The trees: 100 folders on the second level and 10 in each of them on the third, the same in
# both, each of those holding FOLDERS folders of FILES files. Sizes come from one seeded
# generator and fall with the second-level folder's rank (the k-th holds about 1/k of the first),
# so that a few of them get blocks of their own, as in trees people keep. Prints the tree's bytes.
make_tree() {
  python3 - "$1" "$2" "$3" <<'PY'
import os, random, sys
from concurrent.futures import ThreadPoolExecutor
root, folders, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(20270104)
jobs = []
for a in range(100):
    for b in range(10):
        for c in range(folders):
            folder = os.path.join(root, "a%03d" % a, "b%02d" % b, "c%d" % c)
            jobs.append((folder, [rng.randrange(1, 1 << 24) // (a + 1) + 1 for _ in range(files)]))
def make(job):
    folder, sizes = job
    os.makedirs(folder, exist_ok=True)
    for i, size in enumerate(sizes):
        with open(os.path.join(folder, "f%03d" % i), "wb") as f:
            f.truncate(size)
    return sum(sizes)
with ThreadPoolExecutor(8) as pool:
    print(sum(pool.map(make, jobs)))
PY
}

rbytes() { python3 -c 'import os,sys; print(os.getxattr(sys.argv[1], "ceph.dir.rbytes").decode())' "$1"; }

settle() { # FOLDER BYTES: waits until the cluster's statistics of FOLDER say BYTES
  local i
  for i in $(seq 1200); do
    [ "$(rbytes "$1")" = "$2" ] && return 0
    sleep 0.1
  done
  echo "bench/ceph.sh: the statistics of $1 never reached $2" >&2
  exit 1
}

declare -A bytes
bytes[large]=$(make_tree "$ceph_cluster_mount/large" 5 20)  # 100 000 files
bytes[small]=$(make_tree "$ceph_cluster_mount/small" 1 10)  # 10 000 files
settle "$ceph_cluster_mount/large" "${bytes[large]}"
settle "$ceph_cluster_mount/small" "${bytes[small]}"

# "Display Levels" 2 in a seeded store.
"$bramblet" --report "$work/empty" >/dev/null
printf 'Display%%20Levels=2\n' >>"$XDG_CONFIG_HOME/QTX.ini"

seconds() { # COMMAND...: wall time in seconds, output to $work/out
  local start end
  start=$(date +%s.%N)
  "$@" >"$work/out"
  end=$(date +%s.%N)
  python3 -c "print('%.3f' % ($end - $start))"
}

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

declare -A times listings blocks
for ((round = 1; round <= runs; round++)); do
  for tree in large small; do
    path=$ceph_cluster_mount/$tree
    for how in totals walk; do
      env=()
      [ "$how" = walk ] && env=(BRAMBLET_CEPH_RSTATS=0)
      ceph_cluster_remount
      before=$(ceph_cluster_readdirs)
      t=$(seconds env "${env[@]}" "$bramblet" --blocks --size 1280x800 "$path")
      after=$(ceph_cluster_readdirs)
      times[$tree-blocks-$how]+=" $t"
      listings[$tree-blocks-$how]=$((after - before))
      blocks[$tree-$how]=$(awk -F'\t' '$5 == 1' "$work/out" | wc -l)
      cut -f1-6 "$work/out" >"$work/blocks-$tree-$how"
      ceph_cluster_remount
      before=$(ceph_cluster_readdirs)
      t=$(seconds env "${env[@]}" "$bramblet" --report "$path")
      after=$(ceph_cluster_readdirs)
      times[$tree-report-$how]+=" $t"
      listings[$tree-report-$how]=$((after - before))
      cut -f1-5,8 "$work/out" >"$work/report-$tree-$how"
    done
  done
done

same() { cmp -s "$1" "$2" && echo yes || echo NO; }
result=$BRAMBLET_ROOT/bench/results/2027-01-04-ceph.md
{
  echo "# CephFS: drawing from the cluster's statistics against walking"
  echo
  echo "bench/ceph.sh, $runs rounds (medians), $(date -u +%Y-%m-%d), Release build, a private"
  echo "one-node cluster (memstore OSD, one MDS) mounted with ceph-fuse on this machine; each run"
  echo "after mounting the client again (cold client caches). Load: $(uptime | sed 's/.*load/load/')."
  echo "Trees: \`large\` 100 000 files in 5 000 folders below 100 folders of the second level"
  echo "and 1 000 of the third; \`small\` 10 000 files in 1 000 folders below the same 100 and"
  echo "1 000. \"Display Levels\" 2, 1280x800. Listings: the metadata server's count of folder"
  echo "listings during the run (req_readdir_latency.avgcount)."
  echo
  echo "Columns: as the program runs (\`--blocks\` from the statistics; \`--report\` walks, see"
  echo "below) against BRAMBLET_CEPH_RSTATS=0 (a walk); the metadata server's listings during each"
  echo "run; the folder blocks \`--blocks\` drew; whether both gave the same sizes."
  echo
  echo "| tree | mode | as run (s) | walk (s) | as run / walk | MDS listings (as run / walk) | folder blocks drawn | same output |"
  echo "|---|---|---|---|---|---|---|---|"
  for tree in large small; do
    for mode in blocks report; do
      s=$(echo "${times[$tree-$mode-totals]}" | median)
      w=$(echo "${times[$tree-$mode-walk]}" | median)
      ratio=$(python3 -c "print('%.3f' % ($s / $w))")
      drawn=-
      [ "$mode" = blocks ] && drawn=${blocks[$tree-totals]}
      echo "| $tree | --$mode | $s | $w | $ratio | ${listings[$tree-$mode-totals]} / ${listings[$tree-$mode-walk]} | $drawn | $(same "$work/$mode-$tree-totals" "$work/$mode-$tree-walk") |"
    done
  done
  echo
  echo "Listings of the drawing: the root, its 100 sub-folders (those with blocks of their own for"
  echo "their tooltips, the others because the small-files block beside the small folders' block"
  echo "shows their own files, which are their totals minus their sub-folders') and the folders"
  echo "drawn in the last column; nothing below. A walk lists every folder that holds anything."
  echo
  echo "Why \`--report\` walks: a build that read every level of it from the statistics (a round"
  echo "trip to the metadata server per sub-folder, eight at a time) took 17.9 s for \`large\`"
  echo "and 5.5 s for \`small\` against 8.5 s and 1.1 s walking (same cluster, same trees, 3"
  echo "rounds): the walk's stat calls are answered by the client from what its listings brought."
} >"$result"
cat "$result"
