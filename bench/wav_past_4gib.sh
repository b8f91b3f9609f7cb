#!/usr/bin/env bash
# tapewav past 4 GiB, the most a WAV header states: an image of 760 leaders of
# 65.5 seconds renders into 13.8 hours, 4.4 GB at 44100 Hz and 16 bits. The
# file is written as RF64, and libsndfile reads back every frame; the WAV
# stream to a pipe keeps the sizes of a stream of unknown length; standard
# output that is a file is written as RF64 too.
# Needs about 4.4 GB of free disk and a minute or two.
# Usage: bench/wav_past_4gib.sh [BUILD_DIR]
set -euo pipefail
build=$(realpath "${1:-build}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

{
    printf 'FUJI\0\0\0\0baud\0\0\x58\x02'
    for _ in $(seq 760); do printf 'data\x01\x00\xff\xff\x55'; done
} >long.cas
tapewav="$build/tapewav/tapewav"

seconds() { awk -v s="$1" -v e="$2" 'BEGIN { printf "%.1f", e - s }'; }

start=$(date +%s.%N)
stream_bytes=$("$tapewav" long.cas - 2>/dev/null | wc -c)
end=$(date +%s.%N)
frames=$(((stream_bytes - 44) / 2))
echo "to a pipe:      $stream_bytes bytes in $(seconds "$start" "$end") s, $frames frames"

start=$(date +%s.%N)
"$tapewav" long.cas long.wav 2>err.txt
end=$(date +%s.%N)
read -r form read_frames rate < <("$build/bench/sound_info" long.wav)
echo "to long.wav:    $(stat -c %s long.wav) bytes in $(seconds "$start" "$end") s, begins with $(head -c 4 long.wav)"
echo "                $(grep 'RF64' err.txt || echo 'no line about RF64')"
echo "read back:      $form, $read_frames frames at $rate Hz: $([ "$read_frames" = "$frames" ] && echo "every frame" || echo "NOT the $frames rendered")"
rm long.wav

"$tapewav" long.cas - >stdout.wav 2>err.txt
read -r form read_frames rate < <("$build/bench/sound_info" stdout.wav)
echo "to a file as standard output: $(stat -c %s stdout.wav) bytes, begins with $(head -c 4 stdout.wav)"
echo "                $(grep 'RF64' err.txt || echo 'no line about RF64')"
echo "read back:      $form, $read_frames frames: $([ "$read_frames" = "$frames" ] && echo "every frame" || echo "NOT the $frames rendered")"
