#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Starts the real program on a virtual X display, as a user would, and checks what only a real
# window system shows:
#   1. with no window manager (nothing ever activates the panel) the path on the command line is
#      still scanned: "Most Recent" is stored, the caption returns to "Bramblet vVERSION" and the
#      graph is drawn; with no session bus either, no program is run to start one; the path is
#      given after "--" there, relative to the working folder and beginning with "-";
#   2. under xfwm4 the same holds, the graph window asks for no close button while the panel
#      keeps its close box, and (where xdotool exists) the window manager's close shortcut ends
#      the program as Exit does, so that a restart brings the window back at the same outer
#      geometry.
# Usage: BRAMBLET_VERSION=VERSION xvfb_start.sh [BRAMBLET_BINARY], VERSION the build's (ctest
# gives it). Exit status 0 passed, 1 failed, 77 skipped (no Xvfb).
# The pixel check needs ImageMagick's import and convert; without them it is left out.
set -uo pipefail

binary=${1:-${BRAMBLET_BINARY:-}}
if [ -z "$binary" ] || [ ! -x "$binary" ] || [ -z "${BRAMBLET_VERSION:-}" ]; then
  echo "usage: BRAMBLET_VERSION=VERSION $0 BRAMBLET_BINARY" >&2
  exit 1
fi
# The program runs in the fixture's folder: its own path is made absolute first.
binary=$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")
# The graph window's caption while nothing is scanned, with the version the build gives.
caption="Bramblet v$BRAMBLET_VERSION"
for tool in Xvfb xwininfo xprop; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed"
    exit 77
  fi
done

work=$(mktemp -d /tmp/bramblet-xvfb-XXXXXX)
pids=()
launcher_pid=
wm_pid=
cleanup() {
  local i
  # Stopping the window manager lets its launcher take its private bus down with it.
  if [ -n "$wm_pid" ]; then
    kill "$wm_pid" 2>/dev/null
    for i in $(seq 30); do kill -0 "$launcher_pid" 2>/dev/null || break; sleep 0.1; done
  fi
  [ -n "$launcher_pid" ] && kill "$launcher_pid" 2>/dev/null
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The fixture: a folder with two sub-folders and files, and nothing else; its name begins with
# "-", as an option's would.
mkdir -p "$work/--tree/docs" "$work/--tree/music/old"
truncate -s 3000000 "$work/--tree/docs/report.bin"
truncate -s 1500000 "$work/--tree/music/song.bin"
truncate -s 500000 "$work/--tree/music/old/tape.bin"
truncate -s 200000 "$work/--tree/own.bin"
path=$work/--tree

# A free display number, chosen by the server itself.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
if [ ! -s "$work/display" ]; then
  echo "SKIP: Xvfb did not start"
  cat "$work/xvfb.log"
  exit 77
fi
export DISPLAY=:$(cat "$work/display")
unset QT_QPA_PLATFORM WAYLAND_DISPLAY

# wait_for SECONDS COMMAND...: true as soon as the command succeeds.
wait_for() {
  local limit=$(($1 * 10)); shift
  local i
  for ((i = 0; i < limit; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# The id of the top-level window with exactly that name, or nothing.
window_named() {
  xwininfo -root -tree 2>/dev/null | grep -F " \"$1\": " | head -1 | awk '{ print $1 }'
}

stored() {  # stored KEY: the value in the store, "" when absent
  local file=$config/QTX.ini
  [ -f "$file" ] || return 0
  sed -n "s/^${1// /%20}=//p" "$file"
}
# Read anew at every try of wait_for.
most_recent_is() { [ "$(stored 'Most Recent')" = "$1" ]; }

has_name() { [ -n "$(window_named "$1")" ]; }

# The root's block is white; before the first drawing the whole surface is light grey.
graph_is_drawn() {
  local id
  id=$(window_named "$caption")
  [ -n "$id" ] || return 1
  import -window "$id" "$work/graph.png" 2>/dev/null || return 1
  [ "$(convert "$work/graph.png" -format '%[hex:p{50,10}]' info: 2>/dev/null)" = FFFFFF ]
}

# run_program NAME [TYPED ARGUMENT...]: starts the windows in $work on $path (or on the arguments
# given, which type TYPED) with a store of their own, waits for the scan.
run_program() {
  local name=$1 typed=$path
  shift
  local args=("$path")
  if [ $# -gt 0 ]; then
    typed=$1
    shift
    args=("$@")
  fi
  (cd "$work" && exec "$binary" "${args[@]}") >"$work/$name.log" 2>&1 &
  app=$!
  pids+=("$app")
  if ! wait_for 20 has_name "$caption"; then
    fail "$name: no graph window captioned \"$caption\""
    return 1
  fi
  wait_for 20 has_name "Controls" || fail "$name: no control panel"
  wait_for 20 most_recent_is "$typed" ||
    fail "$name: the command line was not scanned (Most Recent: '$(stored 'Most Recent')')"
  wait_for 10 has_name "$caption" || fail "$name: the caption did not return to the version"
  if command -v import >/dev/null && command -v convert >/dev/null; then
    wait_for 10 graph_is_drawn || fail "$name: the graph was not drawn"
  else
    echo "note: ImageMagick missing, pixel check left out"
  fi
}

# close_by_shortcut WINDOW: the window manager's close shortcut on that window, until the
# program has ended. The panel asks to be activated when it is first shown, and on a loaded
# machine that may happen late and take the key instead (closing the panel only folds it), so
# the graph is activated again and the shortcut repeated.
close_by_shortcut() {
  local attempt
  for attempt in 1 2 3 4 5; do
    xdotool windowactivate --sync "$1" 2>/dev/null
    sleep 0.3
    if [ "$(xdotool getactivewindow 2>/dev/null)" = "$(($1))" ]; then
      xdotool key --clearmodifiers alt+F4
      wait_for 3 program_ended && return 0
    fi
  done
  return 1
}

program_ended() { ! kill -0 "$app" 2>/dev/null; }

stop_program() {
  kill "$app" 2>/dev/null
  wait "$app" 2>/dev/null
}

# Whether the window's _MOTIF_WM_HINTS let the window manager offer closing: no functions field
# allows everything; with MWM_FUNC_ALL (1) the listed bits are exclusions, else permissions, and
# MWM_FUNC_CLOSE is 0x20.
may_close() {
  local hints flags functions
  hints=$(xprop -id "$1" _MOTIF_WM_HINTS 2>/dev/null | sed -n 's/.*= //p' | tr -d ' ')
  [ -z "$hints" ] && return 0
  flags=$(echo "$hints" | cut -d, -f1)
  functions=$(echo "$hints" | cut -d, -f2)
  (( (flags & 1) == 0 )) && return 0
  if (( functions & 1 )); then (( (functions & 0x20) == 0 )); else (( (functions & 0x20) != 0 )); fi
}

echo "== no window manager =="
config=$work/config-bare
export XDG_CONFIG_HOME=$config
# No session bus either: nothing may be started on the user's behalf to provide one (libdbus
# would run dbus-launch from PATH). A dbus-launch first in PATH tells if it were.
mkdir -p "$work/bin" "$work/runtime"
chmod 700 "$work/runtime"
printf '#!/bin/sh\necho "$0 $*" >>"%s"\nexit 1\n' "$work/launched" >"$work/bin/dbus-launch"
chmod +x "$work/bin/dbus-launch"
saved_path=$PATH saved_bus=${DBUS_SESSION_BUS_ADDRESS-} saved_runtime=${XDG_RUNTIME_DIR-}
export PATH=$work/bin:$PATH XDG_RUNTIME_DIR=$work/runtime
unset DBUS_SESSION_BUS_ADDRESS
run_program bare --tree -- --tree && echo "ok: scanned and drawn without a window manager"
stop_program
[ -e "$work/launched" ] && fail "a program was run for a session bus: $(cat "$work/launched")"
export PATH=$saved_path XDG_RUNTIME_DIR=$saved_runtime
[ -n "$saved_bus" ] && export DBUS_SESSION_BUS_ADDRESS=$saved_bus
[ -z "$saved_runtime" ] && unset XDG_RUNTIME_DIR

echo "== xfwm4 =="
if ! command -v xfwm4 >/dev/null; then
  echo "note: xfwm4 missing, its part left out"
else
  # xfwm4 wants a session bus for its settings; it gets a private one that ends with it. The
  # window manager's own pid is kept, so that stopping it stops the bus as well.
  export NO_AT_BRIDGE=1
  launcher=()
  command -v dbus-run-session >/dev/null && launcher=(dbus-run-session --)
  "${launcher[@]}" sh -c 'xfwm4 --compositor=off & echo $! >"$1"; wait' sh "$work/xfwm4.pid" \
    >"$work/xfwm4.log" 2>&1 &
  launcher_pid=$!
  wait_for 5 test -s "$work/xfwm4.pid" && wm_pid=$(cat "$work/xfwm4.pid")
  wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
  if ! wait_for 10 wm_running; then
    echo "note: xfwm4 did not start, its part left out"
    cat "$work/xfwm4.log"
  else
    config=$work/config-wm
    export XDG_CONFIG_HOME=$config
    if run_program wm; then
      echo "ok: scanned and drawn under xfwm4"
      graph=$(window_named "$caption")
      panel=$(window_named "Controls")
      may_close "$graph" && fail "the graph window offers a close button"
      may_close "$panel" || fail "the panel lost its close box"
      if command -v xdotool >/dev/null; then
        # The window manager's close shortcut is Exit: the geometry is stored, the program ends.
        if ! close_by_shortcut "$graph"; then
          fail "a close request did not end the program"
        elif [ -z "$(stored 'Window H')" ]; then
          fail "a close request did not store the geometry"
        else
          outer="$(stored 'Window X') $(stored 'Window Y') $(stored 'Window W') $(stored 'Window H')"
          run_program wm-again
          graph=$(window_named "$caption")
          close_by_shortcut "$graph" || fail "the second close request did not end the program"
          again="$(stored 'Window X') $(stored 'Window Y') $(stored 'Window W') $(stored 'Window H')"
          [ "$again" = "$outer" ] || fail "the geometry moved from '$outer' to '$again' at a restart"
          echo "ok: close request stored the outer geometry $outer, kept at a restart"
        fi
      else
        echo "note: xdotool missing, the close request left out"
      fi
    fi
    stop_program
  fi
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  for log in "$work"/*.log; do echo "--- $log"; cat "$log"; done
  exit 1
fi
echo "all checks passed"
