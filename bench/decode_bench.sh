#!/usr/bin/env bash
# Decode speed of tapegrab on a synthesised 30-minute tape (44100 Hz, 16 bits),
# against reading the same file, and its peak memory.
# Usage: bench/decode_bench.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=$(realpath "${1:-build}")
runs=${2:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 735 standard records with 250 ms leaders make about 30 minutes of tape.
"$build/tests/tapesynth" --rate 44100 --bits 16 --generate 735 "$work/tape.wav" >/dev/null
bytes=$(stat -c %s "$work/tape.wav")
seconds=$(awk -v b="$bytes" 'BEGIN { printf "%.1f", (b - 44) / 2 / 44100 }')

cat "$work/tape.wav" >/dev/null  # both runs start from the page cache
read -r read_best read_median _ read_rss < <("$build/bench/measure_run" "$runs" cat "$work/tape.wav")
read -r best median cpu rss < <(cd "$work" && "$build/bench/measure_run" "$runs" "$build/decoder/tapegrab" tape.wav)

records=$(($(wc -l <"$work/tape.hex") - 1))
ok=$(grep -c ' ok$' "$work/tape.hex" || true)
echo "tape:           $seconds s of audio, $((bytes / 1000000)) MB, $records records decoded, $ok ok"
echo "read (cat):     best $read_best s, median $read_median s"
echo "tapegrab:       best $best s, median $median s, cpu $cpu s"
awk -v s="$seconds" -v b="$best" -v r="$read_best" -v m="$rss" 'BEGIN {
    printf "speed:          %.0f times real time\n", s / b
    printf "against read:   %.1f times the time of cat\n", b / r
    printf "peak memory:    %.1f MB\n", m / 1024
}'
