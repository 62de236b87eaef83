#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The windows as a screen reader finds them: the real program on a virtual X display, with a
# private session bus and the accessibility bus and registry of at-spi2-core, read over AT-SPI by
# atspi_probe.py (the graph's blocks; the panel with its options folded and shown, its names and
# Tab's way through it, the text of its boxes and lists; focus events; a press on a block; the
# announcements of a new root and of a list's new entry).
# Usage: xvfb_atspi.sh [BRAMBLET_BINARY]. Exit status 0 passed, 1 failed, 77 skipped (no Xvfb,
# xdotool, dbus-run-session, at-spi2-core or Debian's python3 with pyatspi).
set -uo pipefail

binary=${1:-${BRAMBLET_BINARY:-}}
if [ -z "$binary" ] || [ ! -x "$binary" ]; then
  echo "usage: $0 BRAMBLET_BINARY" >&2
  exit 1
fi
here=$(cd "$(dirname "$0")" && pwd)
# Debian's python3, where python3-pyatspi lives (another python3 may come first on PATH).
python=/usr/bin/python3
launcher=/usr/libexec/at-spi-bus-launcher
for tool in Xvfb xdotool dbus-run-session "$python" "$launcher"; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed"
    exit 77
  fi
done
if ! "$python" -c 'import pyatspi' 2>/dev/null; then
  echo "SKIP: pyatspi is not installed"
  exit 77
fi

work=$(mktemp -d /tmp/bramblet-atspi-XXXXXX)
xvfb=
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/tree/alpha/beta" "$work/tree/gamma" "$work/config" "$work/runtime"
chmod 700 "$work/runtime"
truncate -s 300000 "$work/tree/alpha/f"
truncate -s 100000 "$work/tree/alpha/beta/g"
truncate -s 200000 "$work/tree/gamma/h"

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
if [ ! -s "$work/display" ]; then
  echo "SKIP: Xvfb did not start"
  exit 77
fi
export DISPLAY=:$(cat "$work/display")
export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime HOME=$work
unset WAYLAND_DISPLAY QT_QPA_PLATFORM

# Inside the private session bus: the accessibility bus, the program, and the probe.
cat >"$work/session.sh" <<SESSION
"$launcher" --launch-immediately >"$work/launcher.log" 2>&1 &
QT_ACCESSIBILITY=1 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$binary" "$work/tree" >"$work/program.log" 2>&1 &
program=\$!
"$python" "$here/atspi_probe.py" "$work/tree"
status=\$?
kill \$program %1 2>/dev/null
wait 2>/dev/null
exit \$status
SESSION
timeout 120 dbus-run-session -- bash "$work/session.sh" 2>"$work/bus.log"
status=$?
if [ $status -ne 0 ]; then
  echo "the program said:"; cat "$work/program.log"
  [ $status -eq 124 ] && echo "FAIL: the probe did not finish within 120 s"
  exit 1
fi
echo "ok: the graph, the panel and the focus as a screen reader finds them"
