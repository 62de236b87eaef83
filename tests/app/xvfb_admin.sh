#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A scan as administrator in the real windows, run by the user nobody under xfwm4 on a virtual X
# display, with the real pkexec and the real polkit of a private mount namespace
# (support/polkit_session.sh):
#   1. admin:///FOLDER on the command line scans a folder only root may read: "Most Recent"
#      keeps the address as typed, the caption returns to the program's title, no message shows,
#      and no root side or pkexec is left (reaped, no zombie);
#   2. under rules that refuse, "Change To:" with that address shows one message and changes
#      nothing: "Most Recent" keeps the folder scanned before;
#   3. Ctrl+Q ends the program, and nothing it started stays.
# Usage: BRAMBLET_VERSION=VERSION xvfb_admin.sh [BRAMBLET_BINARY], VERSION the build's (ctest
# sets it). Exit status 0 passed, 1 failed, 77 skipped (no Xvfb, xfwm4, xdotool, pkexec or
# polkitd, or not root).
set -uo pipefail

binary=${1:-${BRAMBLET_BINARY:-}}
if [ -z "$binary" ] || [ ! -x "$binary" ] || [ -z "${BRAMBLET_VERSION:-}" ]; then
  echo "usage: BRAMBLET_VERSION=VERSION $0 BRAMBLET_BINARY" >&2
  exit 1
fi
# The graph window's caption while nothing is scanned, with the version the build gives.
caption="Bramblet v$BRAMBLET_VERSION"
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: the polkit session needs root"
  exit 77
fi
for tool in Xvfb xwininfo xprop xfwm4 xdotool dbus-run-session pkexec unshare nsenter setpriv; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed"
    exit 77
  fi
done
[ -x /usr/lib/polkit-1/polkitd ] || { echo "SKIP: polkitd is not installed"; exit 77; }
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d /tmp/bramblet-admin-XXXXXX)
chmod 755 "$work"
pids=()
app=
sessions=()
cleanup() {
  local i
  [ -n "$app" ] && kill "$app" 2>/dev/null
  for ((i = ${#sessions[@]} - 1; i >= 0; i--)); do eval "exec ${sessions[i]}>&-"; done
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill -- "${pids[i]}" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=../support/windows_lib.sh
. "$here/../support/windows_lib.sh"

# start_session NAME RULE: a polkit session in a namespace of its own; sets session_pid.
start_session() {
  local folder=$work/$1 fd
  mkdir -p "$folder" && chmod 755 "$folder"
  mkfifo "$folder/in"
  unshare -m --propagation private "$here/../support/polkit_session.sh" "$folder" "$2" \
    <"$folder/in" >"$folder/out" 2>"$folder/err" &
  pids+=($!)
  exec {fd}>"$folder/in"
  sessions+=("$fd")
  wait_for 20 grep -q -e '^ready' -e '^failed' "$folder/out"
  if ! grep -q '^ready' "$folder/out"; then
    echo "SKIP: no polkit session: $(cat "$folder/out" "$folder/err")"
    exit 77
  fi
  session_pid=$(sed -n 's/^ready //p' "$folder/out")
}

# The program and the tree: a copy anyone may run, nobody's own settings, a root-only folder.
mkdir -p "$work/program" "$work/config" "$work/runtime" "$work/tree/secret/a" "$work/tree/open"
cp "$binary" "$(dirname "$binary")/bramblet-windows" "$work/program/"
chmod 755 "$work/program" "$work/program"/*
chown nobody:nogroup "$work/config" "$work/runtime"
chmod 700 "$work/runtime"
truncate -s 300000 "$work/tree/secret/a/f"
truncate -s 1000 "$work/tree/open/g"
chmod 755 "$work/tree" "$work/tree/open"
chmod 700 "$work/tree/secret"
program=$work/program/bramblet
url=admin://$work/tree/secret

start_session allow allow
allow_pid=$session_pid
start_session refuse refuse
refuse_pid=$session_pid

start_display_and_wm
chmod 755 "$work/config"
chown -R nobody:nogroup "$work/config"

graph_caption() {
  xwininfo -root -tree 2>/dev/null | sed -n 's/^ *0x[0-9a-f]* "\(Bramblet v[^"]*\)": .*/\1/p' |
    head -1
}
stored() { sed -n "s/^${1// /%20}=//p" "$XDG_CONFIG_HOME/QTX.ini" 2>/dev/null; }
# Read anew at every try of wait_for.
most_recent_is() { [ "$(stored 'Most Recent')" = "$1" ]; }
program_ended() { ! kill -0 "$app" 2>/dev/null; }
# Root's processes of the copied program: the root side of a scan.
root_sides() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/exe" 2>/dev/null)" = "$program" ] && [ "$(stat -c %u "$p")" = 0 ] &&
      echo "${p#/proc/}"
  done
}
no_root_side() { [ -z "$(root_sides)" ]; }
# The program's children that still exist, reaped or not (a zombie keeps its /proc entry). The
# program is the one process below nsenter that runs the copy.
children_of_app() {
  local p
  for p in $(ps -o pid= --ppid "$app" 2>/dev/null) "$app"; do
    [ "$(readlink "/proc/$p/exe" 2>/dev/null)" = "$work/program/bramblet-windows" ] &&
      ps -o pid=,stat=,args= --ppid "$p" 2>/dev/null
  done
}
no_children() { [ -z "$(children_of_app)" ]; }
change_to() {
  local panel
  panel=$(window_named "Controls")
  [ -n "$panel" ] || return 1
  xdotool windowactivate --sync "$panel" 2>/dev/null
  xdotool mousemove --window "$panel" 200 38 click 1
  sleep 0.3
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 2 "$1"
  xdotool key Return
}
# run_in SESSION_PID ARGS...: the program as nobody in that session's namespace.
run_in() {
  local pid=$1; shift
  nsenter -m -t "$pid" setpriv --reuid=nobody --regid=nogroup --clear-groups \
    env XDG_CONFIG_HOME="$XDG_CONFIG_HOME" XDG_RUNTIME_DIR="$work/runtime" DISPLAY="$DISPLAY" \
    NO_AT_BRIDGE=1 PATH=/usr/bin:/bin "$program" "$@"
}

echo "== a scan as administrator from the command line =="
run_in "$allow_pid" "$url" >"$work/allowed.log" 2>&1 &
app=$!
wait_for 40 has_name "Controls" || fail "no control panel"
wait_for 60 most_recent_is "$url" ||
  fail "the address was not scanned and kept (Most Recent: '$(stored 'Most Recent')')"
wait_for 10 has_name "$caption" || fail "the caption did not return to the title ($(graph_caption))"
has_name "Bramblet" && fail "a message showed for an allowed scan"
wait_for 5 no_root_side || fail "a root side still runs: $(root_sides)"
wait_for 5 no_children || fail "children left: $(children_of_app)"
[ -z "$(ls -A "$work/allow/root-home")" ] || fail "the root side left files in root's home"
xdotool windowactivate --sync "$(window_named "Controls")" 2>/dev/null
xdotool key --clearmodifiers ctrl+q
if wait_for 10 program_ended; then
  echo "ok: scanned as administrator, and Exit ended the program"
  wait "$app" 2>/dev/null
  app=
else
  fail "Ctrl+Q did not end the program"
fi

echo "== a refused authentication in Change To: =="
run_in "$refuse_pid" "$work/tree/open" >"$work/refused.log" 2>&1 &
app=$!
wait_for 40 has_name "Controls" || fail "no control panel"
wait_for 60 most_recent_is "$work/tree/open" || fail "the open folder was not scanned"
change_to "$url"
if wait_for 10 has_name "Bramblet"; then
  echo "ok: one message for the refusal"
else
  fail "no message for the refused authentication"
fi
[ "$(stored 'Most Recent')" = "$work/tree/open" ] ||
  fail "the refusal changed Most Recent to '$(stored 'Most Recent')'"
wait_for 5 no_children || fail "children left after the refusal: $(children_of_app)"
xdotool key Return  # the message's OK
wait_for 5 sh -c "! xwininfo -root -tree | grep -qF ' \"Bramblet\": '" || fail "the message stayed"
xdotool windowactivate --sync "$(window_named "Controls")" 2>/dev/null
xdotool key --clearmodifiers ctrl+q
wait_for 10 program_ended || fail "Ctrl+Q did not end the program after the refusal"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  for log in "$work"/*.log "$work"/*/*.log; do [ -f "$log" ] && { echo "--- $log"; cat "$log"; }; done
  exit 1
fi
echo "all checks passed"
