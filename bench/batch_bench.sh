#!/usr/bin/env bash
# A box of tapes: tapegrab --batch on 30 synthesised recordings of 100 records
# each (about 4 minutes of tape apiece, 44100 Hz, 16 bits, a little noise), at
# 1, 2, 4... jobs up to one per processor, against the time at one job. The
# recordings take some 650 MB in the temporary directory while it runs.
# Usage: bench/batch_bench.sh [BUILD_DIR] [RUNS] [SWITCHES...]   (/r for rescue mode)
set -euo pipefail
build=$(realpath "${1:-build}")
runs=${2:-3}
shift $(($# > 2 ? 2 : $#))
switches=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

recordings=()
for i in $(seq -w 1 30); do
    "$build/tests/tapesynth" --rate 44100 --bits 16 --generate 100 --noise 0.05 --seed "$i" \
        "$work/tape$i.wav" >/dev/null
    recordings+=("tape$i.wav")
done
bytes=$(cat "$work"/tape*.wav | wc -c)  # also brings every recording into the page cache
audio=$(awk -v b="$bytes" 'BEGIN { printf "%.0f", (b - 30 * 44) / 2 / 44100 }')
processors=$(nproc)
echo "30 recordings, $audio s of tape in all, $((bytes / 1000000)) MB; tapegrab ${switches[*]:-} on $processors processors"
printf '%6s %10s %10s %9s %11s %14s\n' jobs "best s" "median s" speed-up efficiency "x real time"

jobs_list=()
for ((j = 1; j < processors; j *= 2)); do jobs_list+=("$j"); done
jobs_list+=("$processors")
one=""
for j in "${jobs_list[@]}"; do
    read -r best median _ _ < <(cd "$work" && "$build/bench/measure_run" --allow-exit 1 "$runs" \
        "$build/tapegrab/tapegrab" -q -b -j "$j" "${recordings[@]}" "${switches[@]}")
    one=${one:-$best}
    awk -v j="$j" -v b="$best" -v m="$median" -v o="$one" -v a="$audio" 'BEGIN {
        printf "%6d %10.2f %10.2f %8.2fx %10.0f%% %14.0f\n", j, b, m, o / b, 100 * o / b / j, a / b
    }'
done
