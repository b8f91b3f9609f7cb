#!/usr/bin/env bash
# Rendering speed of tapewav on the image of a 30-minute tape, as a multiple of
# real time, to a WAV file (44100 Hz, 16 bits), to a pipe and to FLAC.
# Usage: bench/wav_bench.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=$(realpath "${1:-build}")
runs=${2:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 735 standard records with 250 ms leaders make about 30 minutes of tape; the
# image is the one tapegrab decodes from their synthesised recording.
"$build/tests/tapesynth" --generate 735 "$work/source.wav" >/dev/null
(cd "$work" && "$build/tapegrab/tapegrab" source.wav >/dev/null 2>&1)
records=$(grep -c ' ok$' "$work/source.hex" || true)
rm "$work/source.wav"

tapewav="$build/tapewav/tapewav"
"$tapewav" "$work/source.cas" "$work/tape.wav" 2>/dev/null
seconds=$(awk -v b="$(stat -c %s "$work/tape.wav")" 'BEGIN { printf "%.1f", (b - 44) / 2 / 44100 }')

read -r wav_best wav_median wav_cpu _ < <("$build/bench/measure_run" "$runs" "$tapewav" "$work/source.cas" "$work/tape.wav")
read -r pipe_best pipe_median _ _ < <("$build/bench/measure_run" "$runs" sh -c "'$tapewav' '$work/source.cas' - | cat >/dev/null")
read -r flac_best flac_median _ _ < <("$build/bench/measure_run" "$runs" "$tapewav" "$work/source.cas" "$work/tape.flac")

echo "image:          $records records, $seconds s of tape"
echo "to WAV file:    best $wav_best s, median $wav_median s, cpu $wav_cpu s"
echo "to a pipe:      best $pipe_best s, median $pipe_median s"
echo "to FLAC file:   best $flac_best s, median $flac_median s"
awk -v s="$seconds" -v w="$wav_best" -v p="$pipe_best" -v f="$flac_best" 'BEGIN {
    printf "speed:          %.0f times real time to WAV, %.0f to a pipe, %.0f to FLAC\n", s / w, s / p, s / f
}'
