/*
 * Cuts a recording into periods at its peaks, testing each sample in turn. literal_periods takes
 * the starting direction from starting_walk, has literal_turn_scan store the period ends, turns
 * those into lengths and classifies each length by its neighbours. The walk carries direction,
 * extreme and count, so what remains in it after the scan is the unfinished last period.
 */
#include "literal_detector.h"

std::uint32_t literal_turn_scan(const std::uint8_t* samples, std::uint32_t from, std::uint32_t limit,
                                std::uint32_t min_period_len, period_walk& walk, std::uint32_t* ends)
{
    std::uint32_t found = 0;
    std::uint32_t ndx = from;
    while (ndx < limit) {
        std::uint32_t s = samples[ndx];
        if (walk.rising) {
            if (s > walk.extreme) {
                walk.extreme = s;
            } else {
                walk.rising = 0;
                walk.extreme = 255;
                // A turn with too few samples counted flips the direction but ends nothing, and
                // the count runs on to a later peak.
                if (walk.counted > min_period_len) {
                    ends[found++] = ndx;  // the turning sample starts the next period, examined again
                    walk.counted = 0;
                    continue;
                }
            }
        } else if (s < walk.extreme) {
            walk.extreme = s;
        } else {
            walk.rising = 1;
            walk.extreme = 0;
        }
        ++walk.counted;
        ++ndx;
    }
    return found;
}

period_walk starting_walk(const std::vector<std::uint8_t>& samples)
{
    std::uint32_t first = samples.empty() ? 0 : samples[0];
    std::uint32_t second = samples.size() < 2 ? 0 : samples[1];
    return second > first ? period_walk{1, 0, 0} : period_walk{0, 255, 0};
}

std::vector<classified_period> literal_periods(const std::vector<std::uint8_t>& samples,
                                               std::uint32_t min_period_len, std::uint32_t space_period_min)
{
    const auto count = static_cast<std::uint32_t>(samples.size());
    period_walk walk = starting_walk(samples);
    // One slot per sample is enough: after a stored end the sample is examined again as falling,
    // where no end is stored.
    std::vector<std::uint32_t> ends(samples.size());
    std::uint32_t found = literal_turn_scan(samples.data(), 0, count, min_period_len, walk, ends.data());

    // The lengths one call after another yields: every period, the partial
    // last one, and then nothing.
    std::vector<std::uint32_t> lengths;
    std::uint32_t begin = 0;
    for (std::uint32_t i = 0; i < found; ++i) {
        lengths.push_back(ends[i] - begin);
        begin = ends[i];
    }
    if (walk.counted != 0)
        lengths.push_back(walk.counted);

    std::size_t taken = 0;
    std::uint32_t before = 0, len = 0, next = 0, cls = 0;
    auto measure = [&] {
        before = len;
        len = cls = next;
        next = taken < lengths.size() ? lengths[taken++] : 0;
        // With a minimum of 12, lengths 11, 12, 12 classify as 11, 11, 12: before holds the
        // measured 12, not the lowered 11, when the last is judged.
        if (len == space_period_min && next <= space_period_min && before < space_period_min)
            cls = space_period_min - 1;
    };

    std::vector<classified_period> periods;
    // The first call only fills next; the second moves the first length into len.
    measure();
    measure();
    while (cls != 0) {
        periods.push_back({len, cls});
        measure();
    }
    return periods;
}
