/*
 * Finds where samples change sign, then joins successive half periods of the same tone into runs.
 */
#include "tone_runs.h"

#include "tape_renderer.h"

#include <algorithm>

std::vector<double> zero_crossings(std::span<const double> s, std::size_t from, std::size_t to, bool both)
{
    std::vector<double> at;
    for (std::size_t i = std::max<std::size_t>(from, 1); i < to && i < s.size(); ++i) {
        bool rising = s[i - 1] < 0 && s[i] >= 0;
        bool falling = s[i - 1] >= 0 && s[i] < 0;
        if (rising || (both && falling))
            at.push_back(static_cast<double>(i - 1) + s[i - 1] / (s[i - 1] - s[i]));
    }
    return at;
}

std::vector<measured_run> measure_tone_runs(std::span<const double> samples, std::uint32_t rate)
{
    double split = (rate / mark_hz + rate / space_hz) / 2;
    std::vector<double> at = zero_crossings(samples, 1, samples.size(), true);
    std::vector<measured_run> runs;
    for (std::size_t i = 2; i < at.size(); ++i) {
        bool mark = at[i] - at[i - 2] < split;
        // A new run begins at at[i - 1], where the previous one ended, so runs leave no gaps.
        if (runs.empty() || runs.back().mark != mark)
            runs.push_back({mark, at[i - 1], at[i]});
        runs.back().end = at[i];
    }
    return runs;
}
