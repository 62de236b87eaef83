# SPDX-License-Identifier: MIT
# What the scripts that drive the real windows share (sourced, bash): a count of failures, a wait
# for a condition, a virtual X display with xfwm4 on it, and the program's windows on the display
# found by their captions.

failures=0
# Counts one failure and says what it was.
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# wait_for SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds; 1 when it never did.
wait_for() {
  local limit=$(($1 * 10)); shift
  local i
  for ((i = 0; i < limit; i++)); do "$@" && return 0; sleep 0.1; done
  return 1
}
# start_display_and_wm: a virtual X display (Xvfb) with xfwm4 on it, for the program started
# next, whose settings go to $work/config. Uses the caller's $work for the logs and appends what
# it started to the caller's array pids, to be ended last first (xfwm4 as its process group).
# Skips the script (status 77) when either does not start.
start_display_and_wm() {
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  if ! wait_for 10 test -s "$work/display"; then
    echo "SKIP: Xvfb did not start"
    exit 77
  fi
  export DISPLAY=:$(cat "$work/display")
  unset QT_QPA_PLATFORM WAYLAND_DISPLAY QT_SCALE_FACTOR
  export NO_AT_BRIDGE=1 XDG_CONFIG_HOME=$work/config
  # In a session of its own, so that stopping it stops its bus and xfwm4 with it (a bus left
  # behind would outlive the test, and xfwm4 would write its settings into a folder already
  # removed).
  setsid dbus-run-session -- xfwm4 --compositor=off >"$work/xfwm4.log" 2>&1 &
  pids+=("-$!")
  if ! wait_for 10 wm_running; then
    echo "SKIP: xfwm4 did not start"
    exit 77
  fi
}
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
# The id of the window captioned exactly NAME, or of the first whose caption begins with it.
window_named() {
  xwininfo -root -tree 2>/dev/null | grep -F " \"$1\": " | head -1 | awk '{ print $1 }'
}
window_starting() {
  xwininfo -root -tree 2>/dev/null | grep -F " \"$1" | head -1 | awk '{ print $1 }'
}
has_name() { [ -n "$(window_named "$1")" ]; }
has_start() { [ -n "$(window_starting "$1")" ]; }
