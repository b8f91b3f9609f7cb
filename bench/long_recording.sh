#!/usr/bin/env bash
# A recording of more than 2^32 samples (27 hours at 44100 Hz, 8 bits): a
# sparse file whose data chunk states no length, a hole of silence, then one
# record. Prints the decode time and where tapegrab found the record; the
# position must lie beyond 4294967296 and the leader span the whole hole.
# Needs about 4.3 GB of file size (not of disk) and 10 to 20 seconds.
# Usage: bench/long_recording.sh [BUILD_DIR]
set -euo pipefail
build=$(realpath "${1:-build}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

hole=$(((1 << 32) + 1000))
"$build/tests/tapesynth" --bits 8 --generate 1 record.wav >/dev/null
head -c 40 record.wav >long.wav
printf '\0\0\0\0' >>long.wav  # data length 0: unstated
truncate -s $((44 + hole)) long.wav
tail -c +45 record.wav >>long.wav

start=$(date +%s.%N)
status=0
"$build/tapegrab/tapegrab" long.wav 2>err.txt >/dev/null || status=$?
end=$(date +%s.%N)

echo "recording:      $(((44 + hole) / 1000000)) MB, $(((hole + $(stat -c %s record.wav) - 44) / 44100)) s of audio"
echo "decode:         $(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.1f", e - s }') s, exit code $status"
echo "record found:   $(grep 'bit length' err.txt || echo none)"
echo "listing line:   $(tail -n 1 long.hex | cut -c 1-40)..."
position=$(grep -o 'At [0-9]* bit length' err.txt | grep -o '[0-9]*' || echo 0)
leader_ms=$(tail -n 1 long.hex | cut -d ' ' -f 1)
if [ "$position" -gt $((1 << 32)) ] && [ "$leader_ms" -ge $((hole * 1000 / 44100)) ]; then
    echo "positions:      beyond 2^32 samples, leader over the whole hole"
else
    echo "positions:      WRONG (position $position, leader $leader_ms ms)"
    exit 1
fi
