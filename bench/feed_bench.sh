#!/bin/sh
# Times tapefeed playing into a FIFO: leader pause accuracy over 0, 250 and
# 3000 ms, CPU time during a 5-second pause, and the byte rate of the paced
# line. Takes about half a minute.
#   bench/feed_bench.sh [build directory, default: build]
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
cmake --build "$build" --target feed_bench >/dev/null
exec "$build/tests/player/feed_bench"
