#!/bin/sh
# Times the edges of tapefeed's fsk signals: how late each comes after its
# deadline (median, 99th percentile, maximum), idle and with every CPU busy,
# with real-time scheduling where granted and without. Takes about 45 seconds.
#   bench/edge_bench.sh [build directory, default: build]
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
cmake --build "$build" --target edge_bench >/dev/null
exec "$build/tests/player/edge_bench"
