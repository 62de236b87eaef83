#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The exports benchmark: opening an export of the large benchmark tree written by `gdu -o` with
# Bramblet's --report beside `gdu -f FILE -n`, and writing the tree with --export beside the
# headless --report scan of it, with a warm cache; plus the peak memory of each ("large"). Then
# exports of chains of 100 000, 300 000 and 1 000 000 folders one inside the other, re-exported
# (--export) and drawn (--blocks), whose time grows with the depth alone ("chains").
#
#   bench/exports.sh [--runs N] [--cache DIR] [--baseline BINARY] [large] [chains]
#                                          (default: both, 7 rounds)
#
# Each round runs every command once, so that a machine whose speed drifts slows them alike;
# times are the medians over the rounds. The chains run once each. With --baseline, another
# Bramblet binary (an older build, say) runs the chains too, each run cut off after 900 s.
# Builds into build/bench (Release), generates the tree once (bench/gen_tree.py) and writes
# bench/results/<date>-exports.md.
source "$(dirname "$0")/../scripts/lib.sh"

runs=7
cache=${BRAMBLET_BENCH_CACHE:-/var/tmp/bramblet-bench}
baseline=""
parts=()
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --cache) cache=$2; shift 2 ;;
    --baseline) baseline=$(realpath "$2"); shift 2 ;;
    large|chains) parts+=("$1"); shift ;;
    *) echo "usage: bench/exports.sh [--runs N] [--cache DIR] [--baseline BINARY]" \
         "[large] [chains]" >&2; exit 2 ;;
  esac
done
[ ${#parts[@]} -eq 0 ] && parts=(large chains)

ensure_packages python3 hyperfine gdu time
build=$BRAMBLET_ROOT/build/bench
build_tree "$build" -DCMAKE_BUILD_TYPE=Release -DBRAMBLET_TESTS=OFF -DBRAMBLET_BENCH=ON >/dev/null
bramblet=$build/src/bramblet

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config
export QT_QPA_PLATFORM=offscreen
mkdir -p "$XDG_CONFIG_HOME"
results=$BRAMBLET_ROOT/bench/results
mkdir -p "$results"
out=$results/$(date +%F)-exports.md

# chain_export FILE DEPTH: an export of DEPTH folders one inside the other, a file at the bottom.
chain_export() {
  python3 - "$1" "$2" <<'CHAIN'
import sys
path, n = sys.argv[1], int(sys.argv[2])
with open(path, "w") as f:
    f.write('[1,2,{"progname":"bench","progver":"1","timestamp":1},\n')
    for i in range(n):
        f.write('[{"name":"%s"},\n' % ("/chain" if i == 0 else "d"))
    f.write('{"name":"f","asize":1}' + "]" * n + "]\n")
CHAIN
}

# chains_section: --export and --blocks of the chains, the baseline's beside them. A level costs
# the same at every depth, so ten times the depth takes about ten times as long.
chains_section() {
  local depth file binary mode line seconds kib status row
  echo
  echo "## Exports of deep chains"
  echo
  echo "- chains of folders one inside the other (\`d\` below the root, a file at the bottom) as"
  echo "  exports; \`--export FILE CHAIN\` and \`--blocks CHAIN\` once each, in seconds; peak memory"
  echo "  in MiB${baseline:+; the baseline is \`$baseline\`, each run cut off after 900 s}"
  echo
  if [ -n "$baseline" ]; then
    echo "| levels | \`--export\` | \`--blocks\` | memory of \`--blocks\` | baseline \`--export\` | baseline \`--blocks\` |"
    echo "|---:|---:|---:|---:|---:|---:|"
  else
    echo "| levels | \`--export\` | \`--blocks\` | memory of \`--blocks\` |"
    echo "|---:|---:|---:|---:|"
  fi
  for depth in 100000 300000 1000000; do
    file=$work/chain$depth.json
    chain_export "$file" "$depth"
    row="| $depth"
    for binary in "$bramblet" ${baseline:+"$baseline"}; do
      for mode in --export --blocks; do
        local args=(--blocks "$file")
        [ "$mode" = --export ] && args=(--export "$work/re-export.json" "$file")
        line=$(/usr/bin/time -f "%e %M %x" timeout 900 "$binary" "${args[@]}" 2>&1 >/dev/null |
          tail -n1 || true)
        read -r seconds kib status <<<"$line"
        if [ "$status" = 124 ]; then
          seconds="over 900"
        elif [ "$status" != 0 ]; then
          seconds="failed ($status)"
        fi
        row+=" | $seconds"
        if [ "$binary" = "$bramblet" ] && [ "$mode" = --blocks ]; then
          row+=" | $(awk -v k="$kib" 'BEGIN { printf "%.1f", k / 1024 }')"
        fi
      done
    done
    echo "$row |"
    rm -f "$file" "$work/re-export.json"
  done
  echo
  echo "Target: \`--export\` and \`--blocks\` of the 1 000 000-level chain finish in seconds."
}

if [[ " ${parts[*]} " != *" large "* ]]; then
  {
    echo "# Exports benchmark"
    echo
    echo "- machine: $(nproc) CPUs"
    chains_section
  } >"$out"
  cat "$out"
  echo "Saved $out" >&2
  exit 0
fi

tree=$(python3 "$BRAMBLET_ROOT/bench/gen_tree.py" --cache "$cache" large)
export_file=$cache/large.gdu.json
if [ ! -s "$export_file" ] || [ "$export_file" -ot "$tree" ]; then
  echo "== writing $export_file with gdu -o ==" >&2
  gdu -n -o "$export_file.tmp" "$tree" >/dev/null && mv "$export_file.tmp" "$export_file"
fi

# Warm the caches, and check that the export opens with the live scan's totals.
"$bramblet" --report "$tree" >"$work/live.txt"
"$bramblet" --report "$export_file" >"$work/opened.txt"
same=no
[ "$(head -n1 "$work/live.txt" | cut -f3-5)" = "$(head -n1 "$work/opened.txt" | cut -f3-5)" ] &&
  [ "$(wc -l <"$work/live.txt")" = "$(wc -l <"$work/opened.txt")" ] && same=yes
"$bramblet" --export "$work/own.json" "$tree"
gdu -f "$work/own.json" -n -a -p >"$work/gdu-own.txt"
gdu -n -a -p "$tree" >"$work/gdu-live.txt"
gdu_same=no
cmp -s <(sort "$work/gdu-own.txt") <(sort "$work/gdu-live.txt") && gdu_same=yes

names=("bramblet --report EXPORT" "gdu -f EXPORT -n" "bramblet --report TREE" "bramblet --export FILE TREE")
commands=(
  "$bramblet --report $export_file"
  "gdu -f $export_file -n"
  "$bramblet --report $tree"
  "$bramblet --export $work/out.json $tree"
)
args=()
for i in "${!commands[@]}"; do
  args+=(--command-name "${names[$i]}" "${commands[$i]}")
done
jsons=""
for round in $(seq 1 "$runs"); do
  echo "-- round $round of $runs" >&2
  warmup=0
  [ "$round" = 1 ] && warmup=1
  hyperfine -N --style basic --warmup "$warmup" --runs 1 --export-json "$work/$round.json" \
    "${args[@]}" >&2
  jsons+="$work/$round.json,"
done

: >"$work/memory.txt"
for i in "${!commands[@]}"; do
  # shellcheck disable=SC2086
  kib=$(/usr/bin/time -f %M ${commands[$i]} 2>&1 >/dev/null | tail -n1)
  printf '%s\t%s\n' "${names[$i]}" "$kib" >>"$work/memory.txt"
done

# A chain of 100 000 folders, one inside the other, as an export: memory linear in the depth.
python3 - "$work/chain.json" <<'CHAIN'
import sys
n = 100000
with open(sys.argv[1], "w") as f:
    f.write('[1,2,{"progname":"bench","progver":"1","timestamp":1},\n')
    for i in range(n):
        f.write('[{"name":"%s"},\n' % ("/chain" if i == 0 else "d"))
    f.write('{"name":"f","asize":1}' + "]" * n + "]\n")
CHAIN
chain_kib=$(/usr/bin/time -f %M "$bramblet" --report "$work/chain.json" 2>&1 >/dev/null | tail -n1)

python3 - "$jsons" "$work/memory.txt" "$runs" "$same" "$gdu_same" "$export_file" "$tree" \
  "$(nproc)" "$(gdu -v | awk '/Version/ {print $2}')" "$chain_kib" >"$out" <<'EOF'
import json, statistics, sys
jsons, memory, runs, same, gdu_same, export_file, tree, cpus, gdu, chain_kib = sys.argv[1:]
times = {}
for path in filter(None, jsons.split(",")):
    for r in json.load(open(path))["results"]:
        times.setdefault(r["command"], []).extend(r["times"])
med = {k: statistics.median(v) for k, v in times.items()}
mem = {}
for line in open(memory):
    name, _, kib = line.rstrip("\n").partition("\t")
    mem[name] = int(kib) * 1024 if kib.isdigit() else None
MIB = 1024 * 1024
names = ["bramblet --report EXPORT", "gdu -f EXPORT -n", "bramblet --report TREE",
         "bramblet --export FILE TREE"]
print("# Exports benchmark")
print()
print(f"- machine: {cpus} CPUs; gdu {gdu}; warm cache; {runs} rounds after one warm-up, each "
      "command once per round; times are medians in seconds")
print(f"- EXPORT: `{export_file}`, written by `gdu -o` of TREE `{tree}` (the benchmark's large "
      "tree, about 1 000 000 files in 100 000 folders)")
print(f"- the export opens with the live scan's root totals and line count: {same}; "
      f"`gdu -f` of Bramblet's own export lists the top-level sizes of gdu's live scan: {gdu_same}")
print()
print("| command | time (s) | peak memory (MiB) |")
print("|---|---:|---:|")
for n in names:
    m = mem.get(n)
    print(f"| `{n}` | {med[n]:.3f} | {m / MIB:.1f} |" if m else f"| `{n}` | {med[n]:.3f} | ? |")
print()
def verdict(ratio, limit):
    return f"{ratio:.2f} ×, {'met' if ratio <= limit else 'NOT met'}"
t_open = med[names[0]] / med[names[1]]
m_open = mem[names[0]] / mem[names[1]]
t_export = med[names[3]] / med[names[2]]
print("| target | result |")
print("|---|---|")
print(f"| opening the export: at most 0.25 × the time of `gdu -f EXPORT -n` | {verdict(t_open, 0.25)} |")
print(f"| opening the export: at most 0.2 × the peak memory of `gdu -f EXPORT -n` | {verdict(m_open, 0.2)} |")
print(f"| `--export` of the tree: at most 1.3 × the headless `--report` scan | {verdict(t_export, 1.3)} |")
chain = int(chain_kib) / 1024 if chain_kib.isdigit() else None
print("| `--report` of a 100 000-level chain export: at most 150 MiB | " +
      (f"{chain:.1f} MiB, {'met' if chain <= 150 else 'NOT met'} |" if chain else "? |"))
EOF
[[ " ${parts[*]} " == *" chains "* ]] && chains_section >>"$out"
cat "$out"
echo "Saved $out" >&2
