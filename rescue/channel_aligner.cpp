/*
 * Lines up the channels of a recording by cross-correlation and averages them. push holds the
 * samples back while analyse adds up correlations block by block; once decide has turned those
 * into a filter for each channel after the first, emit makes the mean from the very first sample
 * on. analysed_, emitted_ and first_ count samples from the start of the recording, and
 * subtracting first_ turns such a position into an index of held_. At least one channel is needed,
 * and finish must come last, as it takes samples past the end as zeros.
 */
#include "channel_aligner.h"

#include "rescue_baseband.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr std::size_t block = static_cast<std::size_t>(working_rate);  // a second
constexpr long max_lag = static_cast<long>(working_rate / 1000);        // 1 ms either way
constexpr unsigned sharp_blocks_needed = 3;
constexpr std::uint64_t max_wait = 30 * block;
constexpr double least_correlation = 0.15;  // a block where the channels share less holds no signal
// A leader's single tone correlates as well a period away; data, with both tones, less.
constexpr double sharpness = 1.2;
constexpr long side_from = 2, side_to = 6;  // samples beside the peak where a period away lies
constexpr int half_taps = 8;                 // of the fractional delay's windowed sinc

// The correlation's peak between whole lags: the parabola through it and its neighbours.
double peak_of(const std::vector<double>& r)
{
    const auto best = static_cast<long>(std::max_element(r.begin(), r.end()) - r.begin());
    double offset = 0;
    // A peak at either end of the lag range lacks a neighbour and stays whole. Elsewhere,
    // neighbours of 0.6 and 0.8 around 0.9 give a denominator of -0.4 and an offset of 0.25,
    // towards the higher one.
    if (best > 0 && best + 1 < static_cast<long>(r.size())) {
        const double l = r[static_cast<std::size_t>(best - 1)], c = r[static_cast<std::size_t>(best)],
                     h = r[static_cast<std::size_t>(best + 1)];
        const double denominator = l - 2 * c + h;
        if (denominator < 0)
            offset = 0.5 * (l - h) / denominator;
    }
    return static_cast<double>(best - max_lag) + offset;
}

}  // namespace

channel_aligner::channel_aligner(unsigned channels)
    : channels_(channels), held_(channels), sharp_sum_(channels, std::vector<double>(2 * max_lag + 1)),
      all_sum_(channels, std::vector<double>(2 * max_lag + 1)), sharp_blocks_(channels), delays_(channels),
      taps_(channels), whole_(channels)
{
}

void channel_aligner::push(const std::vector<std::vector<float>>& channels, std::size_t count, std::vector<float>& out)
{
    for (unsigned c = 0; c < channels_; ++c)
        held_[c].insert(held_[c].end(), channels[c].begin(), channels[c].begin() + static_cast<std::ptrdiff_t>(count));
    while (!decided_ && first_ + held_[0].size() >= analysed_ + block + max_lag)
        analyse();
    // With one channel there is nothing to measure, and all_of over no elements is true at once.
    // Otherwise each later channel needs its three sharp blocks, unless the wait runs out first.
    if (!decided_ && (analysed_ >= max_wait || [&] {
            return std::all_of(sharp_blocks_.begin() + 1, sharp_blocks_.end(),
                               [](unsigned n) { return n >= sharp_blocks_needed; });
        }()))
        decide();
    if (decided_)
        emit(out, false);
}

void channel_aligner::finish(std::vector<float>& out)
{
    if (!decided_)
        decide();
    emit(out, true);
}

// The next block's correlation of each channel with the first, by lag.
void channel_aligner::analyse()
{
    const std::size_t at = static_cast<std::size_t>(analysed_ - first_);
    const std::vector<float>& x = held_[0];
    double e0 = 0;
    // max_lag is left off both ends so that n + lag stays inside the block at every lag.
    for (std::size_t n = at + max_lag; n < at + block - max_lag; ++n)
        e0 += static_cast<double>(x[n]) * x[n];
    for (unsigned c = 1; c < channels_; ++c) {
        const std::vector<float>& y = held_[c];
        double ec = 0;
        for (std::size_t n = at + max_lag; n < at + block - max_lag; ++n)
            ec += static_cast<double>(y[n]) * y[n];
        std::vector<double> r(2 * max_lag + 1);
        for (long lag = -max_lag; lag <= max_lag; ++lag) {
            double sum = 0;
            for (std::size_t n = at + max_lag; n < at + block - max_lag; ++n)
                sum += static_cast<double>(x[n]) * y[static_cast<std::size_t>(static_cast<long>(n) + lag)];
            // A peak at a positive lag means that the channel runs later than the first. Dividing
            // by the energies keeps loud blocks from outweighing quiet ones in the sums, and
            // silence gives 0 instead of a division by zero.
            r[static_cast<std::size_t>(lag + max_lag)] = e0 > 0 && ec > 0 ? sum / std::sqrt(e0 * ec) : 0;
        }
        const auto best = static_cast<long>(std::max_element(r.begin(), r.end()) - r.begin());
        double side = 0;
        for (long d = side_from; d <= side_to; ++d)
            for (long s : {best - d, best + d})
                if (s >= 0 && s < static_cast<long>(r.size()))
                    side = std::max(side, r[static_cast<std::size_t>(s)]);
        const double peak = r[static_cast<std::size_t>(best)];
        for (std::size_t i = 0; i < r.size(); ++i)
            all_sum_[c][i] += r[i];
        // With a peak of 0.9, a side of 0.7 passes, as it asks for 0.84; a side of 0.8 asks for
        // 0.96, and the block then counts only in all_sum_.
        if (peak >= least_correlation && peak >= sharpness * side) {
            for (std::size_t i = 0; i < r.size(); ++i)
                sharp_sum_[c][i] += r[i];
            ++sharp_blocks_[c];
        }
    }
    analysed_ += block;
}

// Each channel's delay, and the filter that moves it back by it.
void channel_aligner::decide()
{
    // Must run only once, since the taps are appended to taps_. The first channel is the reference
    // and gets none.
    decided_ = true;
    for (unsigned c = 1; c < channels_; ++c) {
        delays_[c] = peak_of(sharp_blocks_[c] > 0 ? sharp_sum_[c] : all_sum_[c]);
        // Rounding down, not towards zero, keeps the fraction from going negative for early
        // channels: -2.25 becomes -3 and 0.75. That holds t between -8 and 8, the span of the
        // window.
        const double whole = std::floor(delays_[c]);
        const double fraction = delays_[c] - whole;
        whole_[c] = static_cast<long>(whole);
        // y[n] = sum of x[n + whole + k] h[k]: a sinc at the fraction, under a Blackman window.
        for (int k = -half_taps + 1; k <= half_taps; ++k) {
            const double t = k - fraction;
            const double sinc = t == 0 ? 1 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
            const double w = (t + half_taps) / (2.0 * half_taps);
            const double window = 0.42 - 0.5 * std::cos(2 * std::numbers::pi * w) + 0.08 * std::cos(4 * std::numbers::pi * w);
            taps_[c].push_back(static_cast<float>(sinc * window));
        }
    }
}

void channel_aligner::emit(std::vector<float>& out, bool final)
{
    const std::uint64_t held_end = first_ + held_[0].size();
    const auto reach = static_cast<std::uint64_t>(max_lag + half_taps + 1);
    // Before the end, stop short by reach, as a filter can want samples up to max_lag + half_taps
    // ahead that have not come yet.
    const std::uint64_t end = final ? held_end : (held_end > reach ? held_end - reach : 0);
    auto sample = [&](unsigned c, long i) {
        const long at = i - static_cast<long>(first_);
        return at >= 0 && at < static_cast<long>(held_[c].size()) ? held_[c][static_cast<std::size_t>(at)] : 0.0f;
    };
    for (std::uint64_t n = emitted_; n < end; ++n) {
        float sum = sample(0, static_cast<long>(n));
        for (unsigned c = 1; c < channels_; ++c) {
            float moved = 0;
            const long base = static_cast<long>(n) + whole_[c] - half_taps + 1;
            for (std::size_t k = 0; k < taps_[c].size(); ++k)
                moved += taps_[c][k] * sample(c, base + static_cast<long>(k));
            sum += moved;
        }
        out.push_back(sum / static_cast<float>(channels_));
    }
    emitted_ = std::max(emitted_, end);
    // Keep what the filters still reach back to.
    const std::uint64_t keep_from = emitted_ > reach ? emitted_ - reach : 0;
    // Erasing moves all that is left, so it waits until more than a block can go. The channels are
    // cut alike, since one first_ serves them all.
    if (keep_from > first_ + block) {
        const auto drop = static_cast<std::ptrdiff_t>(keep_from - first_);
        for (std::vector<float>& h : held_)
            h.erase(h.begin(), h.begin() + drop);
        first_ = keep_from;
    }
}
