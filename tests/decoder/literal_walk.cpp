// The period detector's walk for the reference tapegrab: the literal one,
// sample by sample, in place of the product's fast walk.
#include "literal_detector.h"

std::uint32_t turn_scan(const std::uint8_t* samples, std::uint32_t from, std::uint32_t limit,
                        std::uint32_t min_period_len, period_walk& walk, std::uint32_t* ends)
{
    return literal_turn_scan(samples, from, limit, min_period_len, walk, ends);
}
