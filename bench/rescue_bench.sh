#!/usr/bin/env bash
# Speed and memory of tapegrab's rescue mode on a synthesised 30-minute tape at
# 44100 Hz, hard-clipped into square waves so that only the rescue decoder can
# read it, and on the same tape resampled to 48000 Hz, timed by CPU time beside
# the peer FSK modem when it is installed; peak memory shown at two tape lengths.
# Usage: bench/rescue_bench.sh [BUILD_DIR] [RUNS]
#   TAPEGRAB=path times another tapegrab (an older build, to compare).
set -euo pipefail
build=$(realpath "${1:-build}")
runs=${2:-3}
tapegrab=${TAPEGRAB:-$build/tapegrab/tapegrab}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
command -v sox >/dev/null || { echo "rescue_bench: sox is needed to clip the tape" >&2; exit 1; }

# tape COUNT NAME: COUNT standard records (735 make about 30 minutes), clipped.
tape() {
    "$build/tests/tapesynth" --rate 44100 --bits 16 --generate "$1" "$work/sine.wav" >/dev/null
    sox -V1 "$work/sine.wav" "$work/$2" gain 40
    rm "$work/sine.wav"
}

tape 735 tape.wav
tape 2205 long.wav
sox -V1 "$work/tape.wav" -r 48000 "$work/tape48.wav"
seconds=$(soxi -D "$work/tape.wav")
long_seconds=$(soxi -D "$work/long.wav")
cat "$work/tape.wav" "$work/tape48.wav" "$work/long.wav" >/dev/null  # every run starts from the page cache

grab() { (cd "$work" && "$tapegrab" "$@" >/dev/null 2>&1) || true; }
grab tape.wav
default_ok=$(grep -c ' ok$' "$work/tape.hex" || true)
grab tape.wav /r
rescue_ok=$(grep -c ' ok$' "$work/tape.hex" || true)
grab tape48.wav /r
rescue48_ok=$(grep -c ' ok$' "$work/tape48.hex" || true)

read -r _ _ cpu rss < <(cd "$work" && "$build/bench/measure_run" "$runs" "$tapegrab" tape.wav /r)
read -r _ _ cpu48 _ < <(cd "$work" && "$build/bench/measure_run" "$runs" "$tapegrab" tape48.wav /r)
read -r _ _ _ long_rss < <(cd "$work" && "$build/bench/measure_run" 1 "$tapegrab" long.wav /r)

echo "tape:            $seconds s of square waves at 44100 Hz, 735 records"
echo "tapegrab:        $default_ok records ok"
echo "tapegrab /r:     $rescue_ok records ok; cpu $cpu s"
awk -v s="$seconds" -v c="$cpu" 'BEGIN { printf "speed:           %.0f times real time on one core\n", s / c }'
echo "at 48000 Hz:     $rescue48_ok records ok; cpu $cpu48 s"
if command -v minimodem >/dev/null; then
    read -r _ _ peer_cpu _ < <("$build/bench/measure_run" "$runs" minimodem --rx 600 -M 5327 -S 3995 -f "$work/tape.wav")
    read -r _ _ peer_cpu48 _ < <("$build/bench/measure_run" "$runs" minimodem --rx 600 -M 5327 -S 3995 -f "$work/tape48.wav")
    awk -v p="$peer_cpu" -v c="$cpu" -v q="$peer_cpu48" -v d="$cpu48" 'BEGIN {
        printf "peer modem:      cpu %.3f s; tapegrab /r is %.1f times as fast\n", p, p / c
        printf "  at 48000 Hz:   cpu %.3f s; tapegrab /r is %.1f times as fast\n", q, q / d }'
else
    echo "peer modem:      not installed"
fi
awk -v a="$seconds" -v m="$rss" -v b="$long_seconds" -v n="$long_rss" 'BEGIN {
    printf "peak memory:     %.1f MB at %.0f s of tape, %.1f MB at %.0f s\n", m / 1024, a, n / 1024, b }'
