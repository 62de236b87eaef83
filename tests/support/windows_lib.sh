# SPDX-License-Identifier: MIT
# What the scripts that drive the real windows share (sourced, bash): a count of failures, a wait
# for a condition, and the program's windows on the X display found by their captions.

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
# The id of the window captioned exactly NAME, or of the first whose caption begins with it.
window_named() {
  xwininfo -root -tree 2>/dev/null | grep -F " \"$1\": " | head -1 | awk '{ print $1 }'
}
window_starting() {
  xwininfo -root -tree 2>/dev/null | grep -F " \"$1" | head -1 | awk '{ print $1 }'
}
has_name() { [ -n "$(window_named "$1")" ]; }
has_start() { [ -n "$(window_starting "$1")" ]; }
