// The period detector's walk through a block of samples: it follows the signal
// up to each maximum and down to each minimum exactly as the literal detector
// does, sample by sample, but finds the turns among 64 samples at once.
#pragma once

#include <cstdint>

// The detector's state while it walks: the direction, the extreme it compares
// with and the samples counted in the period being measured.
struct period_walk {
    std::uint8_t rising;
    std::uint32_t extreme;
    std::uint32_t counted;
};

// Samples that turn_scan may read past limit, never using them: the buffer
// must hold that many more.
constexpr std::uint32_t scan_overrun = 64;

// Walks samples[from] up to samples[limit - 1] from the state walk, as the
// literal detector would in calls one after the other, and stores in ends, in
// order, the index of every sample that ends a period: a maximum reached with
// more than min_period_len samples counted, not consumed; the period after it
// begins there, falling from 255 with nothing counted. Returns how many there
// are (at most limit - from); walk is then the state after samples[limit - 1],
// counted from the last end.
std::uint32_t turn_scan(const std::uint8_t* samples, std::uint32_t from, std::uint32_t limit,
                        std::uint32_t min_period_len, period_walk& walk, std::uint32_t* ends);
