// The period detector as its rules state it, one sample at a time: the
// reference that the fast walk and the sample stream are held to.
#pragma once

#include "turn_scan.h"

#include <cstdint>
#include <ostream>
#include <vector>

// turn_scan's contract, one sample at a time: walks samples[from] up to
// samples[limit - 1], stores the index of every sample that ends a period in
// ends and returns how many there are. It reads nothing past limit.
std::uint32_t literal_turn_scan(const std::uint8_t* samples, std::uint32_t from, std::uint32_t limit,
                                std::uint32_t min_period_len, period_walk& walk, std::uint32_t* ends);

// One period as the decode driver receives it: the measured length it stores
// and the value it classifies by.
struct classified_period {
    std::uint32_t len;
    std::uint32_t cls;
    bool operator==(const classified_period&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const classified_period& p)
{
    return os << "(" << p.len << ", " << p.cls << ")";
}

// Every period the decode driver classifies in a recording of these 8-bit
// samples, from the first to the partial last one, with the rate's two constants.
std::vector<classified_period> literal_periods(const std::vector<std::uint8_t>& samples,
                                               std::uint32_t min_period_len, std::uint32_t space_period_min);

// The direction the stream starts in: rising when the second sample is above
// the first, a missing sample reading as 0 like the stream's empty buffer.
period_walk starting_walk(const std::vector<std::uint8_t>& samples);
