// Decodes the bytes of one tape record from the discriminator output of the
// stretch of tape after a leader: finds the first start bit, measures the
// tape's speed on the two sync bytes and the two tones, then reads byte after
// byte, retiming each on its start bit, with several candidate settings.
#pragma once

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

struct segment_record {
    double start = 0;    // step of the first start bit's beginning
    double end = 0;      // step just after its last stop bit
    double bit_len = 0;  // steps per bit, measured on the sync bytes
    std::vector<std::uint8_t> bytes;
    bool good = false;   // begins 0x55 0x55 and its checksum verifies
};

// The first good reading of the segment's record, or the plain reading when
// none is good; nothing when no byte can be read at all.
std::optional<segment_record> decode_segment(const fsk_segment& segment);
