#!/usr/bin/env bash
# Decode speed of tapegrab on synthesised 30-minute tapes (44100 Hz, 16 bits),
# a clean one and one with white noise at 0.2 of full scale, against reading
# the same file, and its peak memory.
# Usage: bench/decode_bench.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=$(realpath "${1:-build}")
runs=${2:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 735 standard records with 250 ms leaders make about 30 minutes of tape.
bench_tape() {
    local name=$1
    shift
    "$build/tests/tapesynth" --rate 44100 --bits 16 --generate 735 "$@" "$work/$name.wav" >/dev/null
    local bytes seconds
    bytes=$(stat -c %s "$work/$name.wav")
    seconds=$(awk -v b="$bytes" 'BEGIN { printf "%.1f", (b - 44) / 2 / 44100 }')

    cat "$work/$name.wav" >/dev/null  # both runs start from the page cache
    local read_best read_median best median cpu rss _
    read -r read_best read_median _ _ < <("$build/bench/measure_run" "$runs" cat "$work/$name.wav")
    # A noisy tape has bad records, for which tapegrab exits 1.
    read -r best median cpu rss < <(cd "$work" && "$build/bench/measure_run" --allow-exit 1 "$runs" \
        "$build/tapegrab/tapegrab" "$name.wav")

    local records ok
    records=$(($(wc -l <"$work/$name.hex") - 1))
    ok=$(grep -c ' ok$' "$work/$name.hex" || true)
    echo "$name tape:     $seconds s of audio, $((bytes / 1000000)) MB, $records records decoded, $ok ok"
    echo "  read (cat):   best $read_best s, median $read_median s"
    echo "  tapegrab:     best $best s, median $median s, cpu $cpu s"
    awk -v s="$seconds" -v b="$best" -v r="$read_best" -v m="$rss" 'BEGIN {
        printf "  speed:        %.0f times real time\n", s / b
        printf "  against read: %.1f times the time of cat\n", b / r
        printf "  peak memory:  %.1f MB\n", m / 1024
    }'
}

bench_tape clean
bench_tape noisy --noise 0.2
