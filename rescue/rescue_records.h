// Decodes the bytes of one tape record from the discriminator output of the
// stretch of tape after a leader: finds the first start bit, measures the
// tape's speed on the two sync bytes and the two tones, then reads byte after
// byte, retiming each on its start bit, with several candidate settings; then
// judges how clearly each bit of the reading kept was heard.
#pragma once

#include "decoded_record.h"
#include "tape_tones.h"

#include <complex>
#include <cstdint>
#include <optional>
#include <vector>

// The stretch of tape from shortly before a leader ends to where the next
// leader (or silence) begins, at the discriminator's rate of fsk_steps_per_second.
struct fsk_segment {
    // sums[i] is the sum of the discriminator products of steps first_step
    // to first_step + i - 1: any stretch's sum is one difference away.
    std::vector<std::complex<double>> sums;
    std::vector<double> powers;  // likewise the power the products came from
    std::uint64_t first_step = 0;
    double leader_start = 0;  // step where the leader's steady mark began
    double leader_angle = 0;  // the discriminator's angle on the leader's mark tone
    double coarse_start = 0;  // step by which the first start bit has begun
};

// Discriminator steps per second: 8 to a bit at the nominal bit rate.
constexpr double fsk_steps_per_second = 8 * nominal_baud;
// Each product compares the signal with itself this many steps before.
constexpr double product_lag_steps = 1.25;

struct segment_record {
    double start = 0;    // step of the first start bit's beginning
    double end = 0;      // step just after its last stop bit
    double bit_len = 0;  // steps per bit, measured on the sync bytes
    std::vector<std::uint8_t> bytes;
    // none when no misreading of its unclear bits would pass the checksum, no
    // start bit was guessed and nothing of it follows unread
    reading_doubt doubt = reading_doubt::uncertain_bits;
    bool sounds_like_tape = false;  // a steady two-tone signal, not a blip of music, noise or a click
};

// The first reading of the segment's record whose sync bytes, data and checksum
// hold, or the plain reading when none does; nothing when no byte can be read at all.
std::optional<segment_record> decode_segment(const fsk_segment& segment);
