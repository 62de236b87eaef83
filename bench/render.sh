#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The drawing benchmark: full redraws of the graph on a 1920 x 1080 surface, for a real deep tree
# and for a generated tree of 255-character names in 50-pixel columns, and hit tests of the block
# registry. Targets: a redraw under 10 ms, a hit test under 0.1 ms; exits 1 when one is missed.
#
#   bench/render.sh [--runs N] [PATH]      (default: /usr, 200 runs)
#
# Builds into build/bench (Release) like bench/run; the settings store lives in a temporary
# folder, so the user's own options are neither read nor changed.
source "$(dirname "$0")/../scripts/lib.sh"
ensure_packages
build=$BRAMBLET_ROOT/build/bench
build_tree "$build" -DCMAKE_BUILD_TYPE=Release -DBRAMBLET_TESTS=OFF -DBRAMBLET_BENCH=ON >/dev/null
export QT_QPA_PLATFORM=offscreen
exec "$build/bench/render_bench" "$@"
