// The period detector's inner walk: it follows the signal up to a maximum and
// down to a minimum exactly as the literal detector does, sample by sample,
// but finds each turn among 64 samples at once.
#pragma once

#include <cstdint>

// The detector's state while it walks: the direction, the extreme it compares
// with and the samples counted in the period being measured.
struct period_walk {
    std::uint8_t rising;
    std::uint32_t extreme;
    std::uint32_t counted;
};

// Where 64 samples from base on turn, kept from one walk to the next while
// the samples stay where they are.
struct turn_window {
    bool valid;          // false once the samples have moved or changed
    std::uint32_t base;  // index of the window's first sample
    std::uint64_t not_above;  // bit k: sample base + k not above its predecessor
    std::uint64_t not_below;  // bit k: sample base + k not below its predecessor
    std::uint64_t zero;       // bit k: sample base + k is 0
    std::uint64_t full;       // bit k: sample base + k is 255
};

// Samples that turn_scan may read past limit, never using them: the buffer
// must hold that many more.
constexpr std::uint32_t scan_overrun = 64;

// Walks samples[from] up to samples[limit - 1] as the literal detector does,
// and returns the index of the first sample not consumed: the one that ended
// the period, or limit when the samples ran out first. A period ends at a
// maximum reached with more than min_period_len samples counted. window must
// be made invalid whenever the samples change.
std::uint32_t turn_scan(const std::uint8_t* samples, std::uint32_t from, std::uint32_t limit,
                        std::uint32_t min_period_len, period_walk& walk, turn_window& window);
