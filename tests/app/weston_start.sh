#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The windows on Wayland itself (QT_QPA_PLATFORM=wayland), in a headless Weston of the test's own
# with a runtime folder and socket of its own: the program opens the graph window and the panel
# with their captions and the application id of bramblet.desktop (which docks and task bars pair
# them with), keeps running until it is ended, and shows the fixture (a picture of the
# compositor's output holds the graph's white blocks). Exit status 0 passed, 1 failed, 77 skipped
# (no weston, no Qt Wayland plugin).
# Usage: weston_start.sh [BRAMBLET_BINARY].
set -uo pipefail

binary=${1:-${BRAMBLET_BINARY:-}}
if [ -z "$binary" ] || [ ! -x "$binary" ]; then
  echo "usage: $0 BRAMBLET_BINARY" >&2
  exit 1
fi
for tool in weston weston-screenshooter convert; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed"
    exit 77
  fi
done
if ! ls /usr/lib/*/qt6/plugins/platforms/libqwayland*.so >/dev/null 2>&1; then
  echo "SKIP: Qt's Wayland plugin (qt6-wayland) is not installed"
  exit 77
fi

work=$(mktemp -d /tmp/bramblet-weston-XXXXXX)
pids=()
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  echo "--- the program said:"; tail -20 "$work/program.log"
  exit 1
}
wait_for() {
  local limit=$(($1 * 10)); shift
  local i
  for ((i = 0; i < limit; i++)); do "$@" && return 0; sleep 0.1; done
  return 1
}

mkdir -p "$work/runtime" "$work/config" "$work/tree/alpha" "$work/tree/gamma" "$work/shots"
chmod 700 "$work/runtime"
truncate -s 300000 "$work/tree/alpha/f"
truncate -s 200000 "$work/tree/gamma/h"
export XDG_RUNTIME_DIR=$work/runtime XDG_CONFIG_HOME=$work/config HOME=$work
export WAYLAND_DISPLAY=bramblet-test-wayland
unset DISPLAY

# --debug lets weston-screenshooter take the output; pixman draws it in memory.
weston --backend=headless-backend.so --use-pixman --socket="$WAYLAND_DISPLAY" --idle-time=0 \
  --debug --width=1280 --height=800 >"$work/weston.log" 2>&1 &
pids+=($!)
wait_for 10 test -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" || { echo "SKIP: weston did not start"; exit 77; }

WAYLAND_DEBUG=client QT_QPA_PLATFORM=wayland "$binary" "$work/tree" >"$work/program.log" 2>&1 &
program=$!
pids+=($program)
titled() { grep -q "set_title(\"$1" "$work/program.log"; }
wait_for 20 titled "Bramblet v" || fail "no window captioned \"Bramblet v...\""
wait_for 20 titled "Controls" || fail "no panel captioned \"Controls\""
# Every window the program shows names the same application, the desktop file's name.
here=$(cd "$(dirname "$0")" && pwd)
desktop=$(basename "$here/../../packaging/"*.desktop .desktop)
ids=$(grep -o 'set_app_id("[^"]*")' "$work/program.log" | sort -u)
[ "$ids" = "set_app_id(\"$desktop\")" ] || fail "the windows' application ids are ${ids:-none}, not \"$desktop\""

# The graph's blocks are white on the window's grey: the output shows them once it is drawn.
drawn() {
  (cd "$work/shots" && rm -f ./*.png && weston-screenshooter >/dev/null 2>&1) || return 1
  local shot
  shot=$(ls "$work/shots"/*.png 2>/dev/null | head -1)
  [ -n "$shot" ] || return 1
  local white
  white=$(convert "$shot" -fill black +opaque white -fill white -opaque white -format '%[fx:mean*w*h]' info:)
  [ "${white%.*}" -gt 20000 ]
}
wait_for 20 drawn || fail "the compositor's output shows no drawing of the graph"
kill -0 "$program" 2>/dev/null || fail "the program ended by itself"
echo "ok: the windows open as bramblet, draw and stay on Wayland itself"
