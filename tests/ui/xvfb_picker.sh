#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The colour picker and the keyboard on a real window system: under xfwm4 on a virtual X display,
#   1. the picker opened from a band's colour button asks for no position of its own (no user or
#      program specified location in WM_NORMAL_HINTS), so the window manager places it;
#   2. once it is closed, the keyboard goes on from the button that opened it (Space opens it
#      again);
#   3. Ctrl+Q in the graph window ends the program as Exit does (the geometry is stored).
# Usage: BRAMBLET_VERSION=VERSION xvfb_picker.sh [BRAMBLET_BINARY], VERSION the build's (ctest
# gives it). Exit status 0 passed, 1 failed, 77 skipped (no Xvfb, xfwm4 or xdotool).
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

work=$(mktemp -d /tmp/bramblet-picker-XXXXXX)
pids=()
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill -- "${pids[i]}" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=../support/windows_lib.sh
. "$(dirname "$0")/../support/windows_lib.sh"

stored() { sed -n "s/^${1// /%20}=//p" "$XDG_CONFIG_HOME/QTX.ini" 2>/dev/null; }
# Read anew at every try of wait_for.
most_recent_is() { [ "$(stored 'Most Recent')" = "$1" ]; }

mkdir -p "$work/tree/a"
truncate -s 300000 "$work/tree/a/f"
start_display_and_wm

"$binary" "$work/tree" >"$work/bramblet.log" 2>&1 &
app=$!
pids+=("$app")
wait_for 20 has_name "Controls" || fail "no control panel"
wait_for 20 most_recent_is "$work/tree" || fail "the command line was not scanned"
wait_for 10 has_name "$caption" || fail "no graph window"
panel=$(window_named "Controls")
graph=$(window_named "$caption")
# Twips of the panel's client area to its pixels at 96 DPI.
px() { echo $(($1 / 15)); }

# "Show Options", then band 3's colour button.
panel_height() { xwininfo -id "$panel" 2>/dev/null | sed -n 's/.*Height: //p'; }
options_shown() { [ "$(panel_height)" -ge "$(px 4395)" ]; }
for _ in 1 2 3; do
  options_shown && break
  xdotool mousemove --window "$panel" "$(px 4267)" "$(px 907)" click 1
  wait_for 5 options_shown
done
options_shown || fail "Show Options did not unfold the options"
opened() { has_start "Colour"; }
for _ in 1 2 3; do
  xdotool mousemove --window "$panel" "$(px 3517)" "$(px 3727)" click 1
  wait_for 5 opened && break
done
if ! opened; then
  fail "the colour picker did not open"
else
  picker=$(window_starting "Colour")
  hints=$(xprop -id "$picker" WM_NORMAL_HINTS)
  if echo "$hints" | grep -qi "specified location"; then
    fail "the picker asks for a position of its own: $hints"
  else
    echo "ok: the picker is placed by the window manager"
  fi
  xdotool windowactivate --sync "$picker" key Escape 2>/dev/null
  wait_for 5 sh -c "! xwininfo -root -tree | grep -qF ' \"Colour'" || fail "Escape left the picker open"
  # The keyboard goes on from band 3's button: Space opens the picker again.
  xdotool key --clearmodifiers space 2>/dev/null
  if wait_for 5 opened; then
    echo "ok: after the picker the focus is back on its button"
    xdotool windowactivate --sync "$(window_starting "Colour")" key Escape 2>/dev/null
    wait_for 5 sh -c "! xwininfo -root -tree | grep -qF ' \"Colour'"
  else
    fail "Space after the picker did not open it again: the focus is not on its button"
  fi
fi

# Ctrl+Q in the graph window is Exit.
for _ in 1 2 3 4 5; do
  xdotool windowactivate --sync "$graph" 2>/dev/null
  sleep 0.3
  [ "$(xdotool getactivewindow 2>/dev/null)" = "$((graph))" ] || continue
  xdotool key --clearmodifiers ctrl+q
  wait_for 3 sh -c "! kill -0 $app 2>/dev/null" && break
done
if kill -0 "$app" 2>/dev/null; then
  fail "Ctrl+Q did not end the program"
elif [ -z "$(stored 'Window H')" ]; then
  fail "Ctrl+Q did not store the geometry"
else
  echo "ok: Ctrl+Q is Exit"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  for log in "$work"/*.log; do echo "--- $log"; cat "$log"; done
  exit 1
fi
echo "all checks passed"
