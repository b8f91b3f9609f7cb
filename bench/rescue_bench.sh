#!/usr/bin/env bash
# Speed and memory of tapegrab's rescue mode on a synthesised 30-minute tape at
# 44100 Hz, hard-clipped into square waves so that only the rescue decoder can
# read it, and on the same tape resampled to 48000 Hz (by sox when installed,
# else rendered at that rate), timed by CPU time beside the peer FSK modem when
# it is installed, the runs of each taken in turn; peak memory shown at two tape lengths.
# Usage: bench/rescue_bench.sh [BUILD_DIR] [RUNS]
#   TAPEGRAB=path times another tapegrab (an older build, to compare).
set -euo pipefail
build=$(realpath "${1:-build}")
runs=${2:-3}
tapegrab=${TAPEGRAB:-$build/tapegrab/tapegrab}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# tape COUNT NAME [RATE]: COUNT standard records (735 make about 30 minutes) in 16
# bits, the sine clipped at an 80th of its peak and raised back to full scale.
tape() {
    "$build/tests/tapesynth" --rate "${3:-44100}" --bits 16 --clip 0.0125 --gain 100 --generate "$1" "$work/$2" >/dev/null
}
seconds_of() { awk -v bytes="$(stat -c %s "$work/$1")" -v rate="${2:-44100}" 'BEGIN { printf "%.1f", (bytes - 44) / 2 / rate }'; }

tape 735 tape.wav
tape 2205 long.wav
if command -v sox >/dev/null; then
    sox -V1 "$work/tape.wav" -r 48000 "$work/tape48.wav"
else
    tape 735 tape48.wav 48000
fi
seconds=$(seconds_of tape.wav)
long_seconds=$(seconds_of long.wav)
cat "$work/tape.wav" "$work/tape48.wav" "$work/long.wav" >/dev/null  # every run starts from the page cache

grab() { (cd "$work" && "$tapegrab" "$@" >/dev/null 2>&1) && echo 0 || echo $?; }
grab tape.wav >/dev/null
default_ok=$(grep -c ' ok$' "$work/tape.hex" || true)
rescue_exit=$(grab tape.wav /r)
rescue_lines=$(($(wc -l <"$work/tape.hex") - 1))
rescue_ok=$(grep -c ' ok$' "$work/tape.hex" || true)
grab tape48.wav /r >/dev/null
rescue48_ok=$(grep -c ' ok$' "$work/tape48.hex" || true)

# The decoders' runs taken in turn, so that each sees the machine as busy as the
# other; the best CPU time of each counts.
peer=$(command -v minimodem || true)
least() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b + 0 < a + 0) ? b : a }'; }
cpu="" cpu48="" peer_cpu="" peer_cpu48="" rss=0
for ((run = 0; run < runs; ++run)); do
    read -r _ _ c r < <(cd "$work" && "$build/bench/measure_run" --allow-exit 1 1 "$tapegrab" tape.wav /r)
    cpu=$(least "$cpu" "$c")
    rss=$(( r > rss ? r : rss ))
    read -r _ _ c _ < <(cd "$work" && "$build/bench/measure_run" --allow-exit 1 1 "$tapegrab" tape48.wav /r)
    cpu48=$(least "$cpu48" "$c")
    if [[ -n $peer ]]; then
        read -r _ _ c _ < <("$build/bench/measure_run" 1 "$peer" --rx 600 -M 5327 -S 3995 -f "$work/tape.wav")
        peer_cpu=$(least "$peer_cpu" "$c")
        read -r _ _ c _ < <("$build/bench/measure_run" 1 "$peer" --rx 600 -M 5327 -S 3995 -f "$work/tape48.wav")
        peer_cpu48=$(least "$peer_cpu48" "$c")
    fi
done
read -r _ _ _ long_rss < <(cd "$work" && "$build/bench/measure_run" --allow-exit 1 1 "$tapegrab" long.wav /r)

echo "tape:            $seconds s of square waves at 44100 Hz, 735 records"
echo "tapegrab:        $default_ok records ok"
echo "tapegrab /r:     $rescue_lines records, $rescue_ok ok, exit code $rescue_exit; cpu $cpu s"
awk -v s="$seconds" -v c="$cpu" 'BEGIN { printf "speed:           %.0f times real time on one core\n", s / c }'
echo "at 48000 Hz:     $rescue48_ok records ok; cpu $cpu48 s"
if [[ -n $peer ]]; then
    awk -v p="$peer_cpu" -v c="$cpu" -v q="$peer_cpu48" -v d="$cpu48" 'BEGIN {
        printf "peer modem:      cpu %.3f s; tapegrab /r is %.1f times as fast\n", p, p / c
        printf "  at 48000 Hz:   cpu %.3f s; tapegrab /r is %.1f times as fast\n", q, q / d }'
else
    echo "peer modem:      not installed"
fi
awk -v a="$seconds" -v m="$rss" -v b="$long_seconds" -v n="$long_rss" 'BEGIN {
    printf "peak memory:     %.1f MB at %.0f s of tape, %.1f MB at %.0f s\n", m / 1024, a, n / 1024, b }'
