#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The remote benchmark: the large benchmark tree scanned through ssh://127.0.0.1/... (a private
# sshd on 127.0.0.1, tests/support/ssh_server.sh, whose sessions find this build's bramblet) beside
# the local --report of the same tree, and the peak memory of that remote --report beside opening
# the same export from a file; with a warm cache. Beside them, the floor no client can go below:
# logging in alone (`ssh HOST true`), and the server's export written to its own /dev/null
# through ssh, which is logging in plus the server's scan; and that export crossing to this
# machine with nobody reading it here.
#
#   bench/remote.sh [--runs N] [--cache DIR]      (default: 3 rounds)
#
# Each round runs every command once, so that a machine whose speed drifts slows them alike;
# times and memory are medians over the rounds. Needs root (the private sshd logs in as root).
# Builds into build/bench (Release), generates the tree once (bench/gen_tree.py: an existing one
# is kept) and writes bench/results/2027-01-03-remote.md, with the machine's load (uptime).
source "$(dirname "$0")/../scripts/lib.sh"
source "$BRAMBLET_ROOT/tests/support/ssh_server.sh"

runs=3
cache=${BRAMBLET_BENCH_CACHE:-/var/tmp/bramblet-bench}
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --cache) cache=$2; shift 2 ;;
    *) echo "usage: bench/remote.sh [--runs N] [--cache DIR]" >&2; exit 2 ;;
  esac
done

ensure_packages python3 hyperfine time openssh-server openssh-client
build=$BRAMBLET_ROOT/build/bench
build_tree "$build" -DCMAKE_BUILD_TYPE=Release -DBRAMBLET_TESTS=OFF -DBRAMBLET_BENCH=ON >/dev/null
bramblet=$build/src/bramblet

work=$(mktemp -d)
trap 'ssh_server_stop; rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config
export QT_QPA_PLATFORM=offscreen
mkdir -p "$XDG_CONFIG_HOME"

tree=$(python3 "$BRAMBLET_ROOT/bench/gen_tree.py" --cache "$cache" large)

# The server's PATH: sh and this build's bramblet, nothing else, so that it is the scanner used.
mkdir -p "$work/server-bin"
ln -s /bin/sh "$work/server-bin/sh"
ln -s "$bramblet" "$work/server-bin/bramblet"
ssh_server_start "$work/sshd" "$work/server-bin" || {
  echo "bench/remote.sh: no private sshd: $ssh_server_problem" >&2
  exit 1
}
export PATH=$ssh_client_bin:$PATH
url=ssh://127.0.0.1:$ssh_server_port$tree
export_file=$work/large.json

# Warm the caches; check that the remote report gives the local one's sizes, line for line.
"$bramblet" --report "$tree" >"$work/local.txt"
"$bramblet" --report "$url" >"$work/remote.txt"
"$bramblet" --export "$export_file" "$tree"
same=no
cmp -s <(cut -f1-5 "$work/local.txt") <(cut -f1-5 "$work/remote.txt") && same=yes

names=("bramblet --report TREE" "bramblet --report ssh://127.0.0.1/TREE" "bramblet --report EXPORT"
  "ssh 127.0.0.1 true" "ssh 127.0.0.1 'bramblet --export - TREE >/dev/null'"
  "ssh 127.0.0.1 bramblet --export - TREE >/dev/null")
# The server's PATH finds the same bramblet as the remote scans' script does.
commands=("$bramblet --report $tree" "$bramblet --report $url" "$bramblet --report $export_file"
  "ssh -p $ssh_server_port 127.0.0.1 true"
  "ssh -p $ssh_server_port 127.0.0.1 'bramblet --export - $tree >/dev/null'"
  "ssh -p $ssh_server_port 127.0.0.1 bramblet --export - $tree")
args=()
for i in "${!commands[@]}"; do
  args+=(--command-name "${names[$i]}" "${commands[$i]}")
done
jsons=""
: >"$work/memory.txt"
for round in $(seq 1 "$runs"); do
  echo "-- round $round of $runs" >&2
  hyperfine -N --style basic --runs 1 --export-json "$work/$round.json" "${args[@]}" >&2
  jsons+="$work/$round.json,"
  for i in 1 2; do
    # shellcheck disable=SC2086
    kib=$(/usr/bin/time -f %M ${commands[$i]} 2>&1 >/dev/null | tail -n1)
    printf '%s\t%s\n' "${names[$i]}" "$kib" >>"$work/memory.txt"
  done
done
load=$(uptime)

results=$BRAMBLET_ROOT/bench/results
mkdir -p "$results"
out=$results/2027-01-03-remote.md
python3 - "$jsons" "$work/memory.txt" "$runs" "$same" "$tree" "$(nproc)" "$load" \
  "$(ssh -V 2>&1)" >"$out" <<'EOF'
import json, statistics, sys
jsons, memory, runs, same, tree, cpus, load, ssh = sys.argv[1:]
times = {}
for path in filter(None, jsons.split(",")):
    for r in json.load(open(path))["results"]:
        times.setdefault(r["command"], []).extend(r["times"])
med = {k: statistics.median(v) for k, v in times.items()}
mem = {}
for line in open(memory):
    name, _, kib = line.rstrip("\n").partition("\t")
    if kib.isdigit():
        mem.setdefault(name, []).append(int(kib) * 1024)
mem = {k: statistics.median(v) for k, v in mem.items()}
MIB = 1024 * 1024
local, remote, opened = ("bramblet --report TREE", "bramblet --report ssh://127.0.0.1/TREE",
                         "bramblet --report EXPORT")
login, floor, crossing = ("ssh 127.0.0.1 true", "ssh 127.0.0.1 'bramblet --export - TREE >/dev/null'",
                          "ssh 127.0.0.1 bramblet --export - TREE >/dev/null")
print("# Remote benchmark")
print()
print(f"- machine: {cpus} CPUs, shared and loaded: `{load.strip()}` (at the end of the runs)")
print(f"- TREE: `{tree}` (the benchmark's large tree, about 1 000 000 files in 100 000 "
      "folders), warm cache")
print(f"- the remote: a private sshd on 127.0.0.1 ({ssh}), the server's scanner this build's "
      "`bramblet --export -`; EXPORT: the same tree written by `bramblet --export`")
print(f"- the remote report gives the local one's sizes and paths' order line for line: {same}")
print(f"- {runs} rounds, each command once per round; medians")
print()
print("| command | time (s) | peak memory (MiB) |")
print("|---|---:|---:|")
for name in (local, remote, opened, login, floor, crossing):
    m = f"{mem[name] / MIB:.1f}" if name in mem else "-"
    print(f"| `{name}` | {med[name]:.3f} | {m} |")
print()
print("Each round's times (s), for a machine whose load changes under the runs:")
print()
for name in (local, remote, opened, login, floor, crossing):
    print(f"- `{name}`: " + ", ".join(f"{x:.3f}" for x in times[name]))
print()
t = med[remote] / med[local]
m = mem[remote] / mem[opened]
print(f"- time, remote / local `--report`: **{t:.2f} x** (target at most 1.5 x): "
      + ("met" if t <= 1.5 else "not met"))
f = med[floor] / med[local]
print(f"- the floor, logging in and the server's export alone (`{floor}`): **{f:.2f} x** the local "
      f"`--report`, so at best {f:.2f} x is within reach here; the remote report takes "
      f"{med[remote] / med[floor]:.2f} x the floor, {med[remote] - med[floor]:.3f} s beyond it")
print(f"- peak memory, remote / opening the export from a file: **{m:.2f} x** (target at most "
      "1.2 x): " + ("met" if m <= 1.2 else "not met"))
EOF
cat "$out"
