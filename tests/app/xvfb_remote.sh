#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A scan on another machine in the real windows, under xfwm4 on a virtual X display, against a
# private sshd on 127.0.0.1 (support/ssh_server.sh) whose scanner sends its export slowly:
#   1. while the export arrives, the graph window's caption shows how many entries have come,
#      and the count grows (the windows keep running while the program waits);
#   2. a new "Change To:" (a local folder typed into the panel, Enter) ends that scan's ssh
#      process: gone, reaped, within a few seconds; the local folder is then scanned and stored;
#   3. Ctrl+Q (Exit) during a remote scan ends the program and leaves no ssh behind.
# Usage: BRAMBLET_VERSION=VERSION xvfb_remote.sh [BRAMBLET_BINARY], VERSION the build's (ctest
# gives it). Exit status 0 passed, 1 failed, 77 skipped (no Xvfb, xfwm4, xdotool or sshd, or not
# root: the private sshd logs in as root).
set -uo pipefail

binary=${1:-${BRAMBLET_BINARY:-}}
if [ -z "$binary" ] || [ ! -x "$binary" ] || [ -z "${BRAMBLET_VERSION:-}" ]; then
  echo "usage: BRAMBLET_VERSION=VERSION $0 BRAMBLET_BINARY" >&2
  exit 1
fi
# The graph window's caption while nothing is scanned, with the version the build gives.
caption="Bramblet v$BRAMBLET_VERSION"
for tool in Xvfb xwininfo xprop xfwm4 xdotool dbus-run-session; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed"
    exit 77
  fi
done
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../support/ssh_server.sh
. "$here/../support/ssh_server.sh"

work=$(mktemp -d /tmp/bramblet-remote-XXXXXX)
pids=()
app=
cleanup() {
  local i
  [ -n "$app" ] && kill "$app" 2>/dev/null
  ssh_server_stop
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill -- "${pids[i]}" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=../support/windows_lib.sh
. "$(dirname "$0")/../support/windows_lib.sh"

# The caption of the graph window (the one whose caption begins with the program's name).
graph_caption() {
  xwininfo -root -tree 2>/dev/null | sed -n 's/^ *0x[0-9a-f]* "\(Bramblet v[^"]*\)": .*/\1/p' |
    head -1
}
# The count of entries the caption says have arrived; nothing when it says none.
entries_shown() {
  graph_caption | sed -n 's/.*: \([0-9][0-9]*\) entries received$/\1/p'
}
receiving() { [ -n "$(entries_shown)" ]; }
stored() { sed -n "s/^${1// /%20}=//p" "$XDG_CONFIG_HOME/QTX.ini" 2>/dev/null; }
# Read anew at every try of wait_for.
most_recent_is() { [ "$(stored 'Most Recent')" = "$1" ]; }
program_ended() { ! kill -0 "$app" 2>/dev/null; }
# The ssh process a remote scan started last (the client wrapper notes each one's id).
last_ssh() { tail -1 "$ssh_client_calls" 2>/dev/null; }
# Gone and reaped: a zombie keeps its /proc entry.
process_gone() { [ ! -e "/proc/$1" ]; }

# The server's scanner: the start of an export, then one file after another, slowly, forever.
mkdir -p "$work/server-bin" "$work/tree/srv" "$work/local/a"
ln -s /bin/sh "$work/server-bin/sh"
ln -s "$(command -v sleep)" "$work/server-bin/sleep"
cat >"$work/server-bin/bramblet" <<'EOF'
#!/bin/sh
printf '[1,2,{},[{"name":"/srv"}'
i=0
while :; do printf ',{"name":"f%d","asize":1000}' $i; i=$((i+1)); sleep 0.05; done
EOF
chmod 755 "$work/server-bin/bramblet"
truncate -s 300000 "$work/local/a/f"
ssh_server_start "$work/sshd" "$work/server-bin"
case $? in
  0) ;;
  77) echo "SKIP: $ssh_server_problem"; exit 77 ;;
  *) echo "FAIL: $ssh_server_problem"; exit 1 ;;
esac
url=ssh://127.0.0.1:$ssh_server_port$work/tree/srv

start_display_and_wm

# change_to TEXT: the text typed into the panel's path box (clicked, everything in it selected,
# so typing replaces it), then Enter, which presses "Change To:".
change_to() {
  local panel
  panel=$(window_named "Controls")
  [ -n "$panel" ] || return 1
  xdotool windowactivate --sync "$panel" 2>/dev/null
  # The path box: 1200 twips from the left, 420 from the top, 315 high; 15 twips a pixel.
  xdotool mousemove --window "$panel" 200 38 click 1
  sleep 0.3
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 2 "$1"
  xdotool key Return
}

PATH=$ssh_client_bin:$PATH "$binary" "$url" >"$work/bramblet.log" 2>&1 &
app=$!
wait_for 20 has_name "Controls" || fail "no control panel"

echo "== progress while the export arrives =="
if ! wait_for 20 receiving; then
  fail "the caption never showed entries arriving (caption: '$(graph_caption)')"
else
  first=$(entries_shown)
  grown() { [ "$(entries_shown)" -gt "$first" ] 2>/dev/null; }
  wait_for 10 grown || fail "the count of entries did not grow past $first"
  echo "ok: caption '$(graph_caption)'"
fi

echo "== Change To: during the remote scan =="
ssh1=$(last_ssh)
if [ -z "$ssh1" ] || process_gone "$ssh1"; then
  fail "no ssh process ran for the remote scan"
else
  change_to "$work/local"
  if wait_for 5 process_gone "$ssh1"; then
    echo "ok: ssh $ssh1 ended and reaped"
  else
    fail "ssh $ssh1 still exists after Change To: ($(ps -o stat= -p "$ssh1"))"
  fi
  wait_for 20 most_recent_is "$work/local" ||
    fail "the local folder was not scanned (Most Recent: '$(stored 'Most Recent')')"
  wait_for 10 has_name "$caption" || fail "the caption did not return to the version"
  grep -q "stopped" "$work/bramblet.log" && fail "a message about the stopped scan: $(cat "$work/bramblet.log")"
fi

echo "== Exit during a remote scan =="
change_to "$url"
if ! wait_for 20 receiving; then
  fail "the second remote scan showed no entries arriving (caption: '$(graph_caption)')"
else
  ssh2=$(last_ssh)
  [ "$ssh2" != "$ssh1" ] || fail "the second scan started no ssh of its own"
  xdotool windowactivate --sync "$(window_named "Controls")" 2>/dev/null
  xdotool key --clearmodifiers ctrl+q
  if wait_for 10 program_ended; then
    echo "ok: the program ended"
    wait "$app" 2>/dev/null
    app=
  else
    fail "Ctrl+Q during a remote scan did not end the program"
  fi
  wait_for 5 process_gone "$ssh2" || fail "ssh $ssh2 outlived the program"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  for log in "$work"/*.log "$work"/sshd/*.log; do [ -f "$log" ] && { echo "--- $log"; cat "$log"; }; done
  exit 1
fi
echo "all checks passed"
