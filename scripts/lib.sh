# SPDX-License-Identifier: MIT
# Shared by scripts/run, scripts/test and bench/run: make sure the Debian packages are there,
# then configure and build incrementally.
set -euo pipefail

BRAMBLET_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BRAMBLET_PACKAGES=(g++ cmake ninja-build pkg-config qt6-base-dev libgl-dev libgtest-dev libmount-dev
  fonts-dejavu-core fonts-liberation2 rapidjson-dev libzstd-dev libjemalloc-dev)
# What the tests add: a virtual X display with and without a window manager (xfwm4 needs a session
# bus, and the task-bar test watches one with dbus-monitor), tools to look at and drive the real
# windows there, and what builds the Debian package and validates what it ships (scripts/package),
# clang for the second build of the tests, the format check and clang-tidy (scripts/tidy), the
# accessibility registry with a reader's library for the
# screen-reader test, a Wayland compositor with Qt's plugin for it, and the OpenSSH server and
# client of the remote scans' tests (a private sshd on 127.0.0.1), and polkit's daemon and pkexec
# for the administrator's scans (a private system bus and polkitd), and the Ceph daemons, client
# and tools of the CephFS tests (a private one-node cluster, mounted with ceph-fuse).
BRAMBLET_TEST_PACKAGES=(xvfb xauth xfwm4 dbus-daemon dbus-bin x11-utils xdotool imagemagick ncdu gdu
  zstd debhelper dpkg-dev file appstream desktop-file-utils man-db mandoc clang clang-format
  clang-tidy lintian at-spi2-core python3-pyatspi weston qt6-wayland openssh-server openssh-client
  polkitd pkexec ceph-mon ceph-mgr ceph-osd ceph-mds ceph-fuse ceph-common)

# ensure_packages [extra package...]: install whatever is missing (as root), or print the one
# apt-get line to run.
ensure_packages() {
  local missing=() p
  for p in "${BRAMBLET_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Bramblet needs these Debian packages; install them with:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >/dev/null
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# build_tree DIR [cmake options...]: configure once, then build incrementally; options given to
# a tree configured before are set in it again (nothing is rebuilt when they are unchanged).
build_tree() {
  local dir=$1; shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$BRAMBLET_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  elif [ $# -gt 0 ]; then
    cmake -S "$BRAMBLET_ROOT" -B "$dir" "$@" >/dev/null
  fi
  cmake --build "$dir" --parallel "$(nproc)"
}
