#!/usr/bin/env bash
# The rescue decoder beside the peer FSK modem minimodem (when installed) on
# the same recordings, at the hard points of rescue mode: deep white noise, an
# interfering tone, short leaders and records back to back, speed off nominal,
# skewed stereo, wow and flutter, clicks. For each: the records of the tape
# that come back exact and called ok, the readings called ok that are wrong,
# and the CPU time of each decoder. The peer is told the speed where the tape
# runs off nominal, gets the first channel of a stereo tape, and counts as
# called ok any 132 bytes of its output that begin 55 55 with a checksum that holds.
# Usage: bench/rescue_points.sh [BUILD_DIR] [RECORDS] [POINT...]
#   TAPEGRAB=path uses another tapegrab (an older build, to compare).
set -euo pipefail
build=$(realpath "${1:-build}")
records=${2:-200}
shift $(( $# > 2 ? 2 : $# ))
tapegrab=${TAPEGRAB:-$build/tapegrab/tapegrab}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
peer=$(command -v minimodem || true)
command -v sox >/dev/null || { echo "rescue_points: sox is needed for the peer's stereo channel" >&2; exit 1; }

# name | tapesynth options | speed factor told to the peer
points=(
  "noise_-2dB_44100|--rate 44100 --amplitude 0.2 --snr -2|1"
  "noise_0dB_44100|--rate 44100 --amplitude 0.2 --snr 0|1"
  "noise_1dB_22050|--rate 22050 --amplitude 0.2 --snr 1|1"
  "noise_3dB_22050|--rate 22050 --amplitude 0.2 --snr 3|1"
  "tone_2000_Hz|--amplitude 0.45 --tone 2000,0.45|1"
  "tone_3000_Hz|--amplitude 0.45 --tone 3000,0.45|1"
  "tone_3800_Hz|--amplitude 0.45 --tone 3800,0.45|1"
  "tone_4600_Hz|--amplitude 0.45 --tone 4600,0.45|1"
  "tone_5600_Hz|--amplitude 0.45 --tone 5600,0.45|1"
  "tone_6000_Hz|--amplitude 0.45 --tone 6000,0.45|1"
  "tone_7000_Hz|--amplitude 0.45 --tone 7000,0.45|1"
  "tone_8000_Hz|--amplitude 0.45 --tone 8000,0.45|1"
  "leader_17_ms|--leader 17|1"
  "leader_5_ms|--leader 5|1"
  "back_to_back|--leader 0|1"
  "speed_0.70|--speed 0.70|0.70"
  "speed_0.80|--speed 0.80|0.80"
  "speed_1.20|--speed 1.20|1.20"
  "speed_1.30|--speed 1.30|1.30"
  "stereo_0dB_skew_100us|--channels 2 --delay-us 100 --amplitude 0.3 --snr 0|1"
  "stereo_0dB_skew_200us|--channels 2 --delay-us 200 --amplitude 0.3 --snr 0|1"
  "wow_4%_4Hz|--wow 0.04,4|1"
  "flutter_5%_12Hz|--flutter 0.05,12|1"
  "clicks_0.5_every_100ms|--clicks 0.5,100|1"
)

printf "%-24s %18s %18s %14s %14s\n" "point ($records records)" "tapegrab /r exact" "peer exact" "wrong but ok" "cpu s"
for point in "${points[@]}"; do
    IFS='|' read -r name options speed <<<"$point"
    if (( $# > 0 )) && [[ ! " $* " == *" $name "* ]]; then continue; fi
    # shellcheck disable=SC2086
    "$build/tests/tapesynth" --generate "$records" --seed 7 $options "$work/tape.wav" >/dev/null
    read -r _ _ cpu _ < <(cd "$work" && "$build/bench/measure_run" --allow-exit 1 1 "$tapegrab" tape.wav /r)
    (cd "$work" && "$tapegrab" tape.wav /r >/dev/null 2>&1) || true
    read -r exact wrong < <("$build/bench/score_records" "$records" 7 image "$work/tape.cas" "$work/tape.hex")
    peer_exact=-; peer_wrong=-; peer_cpu=-
    if [[ -n $peer ]]; then
        input=$work/tape.wav
        if [[ $options == *"--channels 2"* ]]; then
            sox -V1 "$work/tape.wav" "$work/first.wav" remix 1
            input=$work/first.wav
        fi
        args=(--rx "$(awk -v s="$speed" 'BEGIN { print 600 * s }')"
              -M "$(awk -v s="$speed" 'BEGIN { print 5327 * s }')"
              -S "$(awk -v s="$speed" 'BEGIN { print 3995 * s }')" -q -f "$input")
        read -r _ _ peer_cpu _ < <("$build/bench/measure_run" 1 "$peer" "${args[@]}")
        "$peer" "${args[@]}" >"$work/peer.bin" 2>/dev/null || true
        read -r peer_exact peer_wrong < <("$build/bench/score_records" "$records" 7 stream "$work/peer.bin")
    fi
    printf "%-24s %18s %18s %14s %14s\n" "$name" "$exact" "$peer_exact" "$wrong / $peer_wrong" "$cpu / $peer_cpu"
done
