#include "tone_spans.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

using cplx = std::complex<double>;

constexpr unsigned window = 4;               // steps: under a bit at the fastest rate, for the side
constexpr unsigned clear_window = 8;         // steps over which a tone must be clear, as noise is not
constexpr double min_coherence = 0.8;        // of that window's power in its products
const double tone_cosine = std::cos(0.25);   // within 0.25 radians a step (190 Hz) of either tone
constexpr double min_power = 1e-9;
constexpr unsigned quiet_limit = 48;         // 10 ms without a clear tone end a stretch
constexpr double least_run = 5;              // steps: a shorter run (1 ms) is a glitch, merged into its neighbours
// A stretch lasts this long and holds this many runs of space: music and clicks
// make blips of both tones now and then, no longer ones.
constexpr double least_stretch = 0.3 * steps_per_second;
constexpr std::size_t least_space_runs = 20;

}  // namespace

void tone_span_tracker::step(const baseband_track& track, std::uint64_t k, double mark, double space)
{
    if (k < track.first() + clear_window)
        return;
    const double power = track.power(k + 1 - clear_window, k + 1);
    const cplx long_window = track.products(k + 1 - clear_window, k + 1);
    // A clear tone, and one of the two: noise that happens to be coherent for a while
    // lies at any frequency. (Compared squared: this runs on every step.)
    if (mark != tuned_mark_ || space != tuned_space_) {
        tuned_mark_ = mark;
        tuned_space_ = space;
        to_mark_ = std::polar(1.0, -mark);
        to_space_ = std::polar(1.0, -space);
        to_middle_ = std::polar(1.0, -(mark + space) / 2);
    }
    const double strength = std::norm(long_window);
    auto near = [&](cplx to_tone) {
        const double along = (long_window * to_tone).real();
        return along >= 0 && along * along >= tone_cosine * tone_cosine * strength;
    };
    const bool clear = power > min_power && strength >= min_coherence * min_coherence * power * power &&
                       (near(to_mark_) || near(to_space_));
    if (clear)
        quiet_ = 0;
    else if (!runs_.empty() && ++quiet_ > quiet_limit)
        close(last_heard_);
    // The side is followed through the unclear steps of a change of tone (its window holds
    // both), not through longer ones: noise would add runs without end.
    if (!clear && (runs_.empty() || quiet_ > clear_window))
        return;
    // Which side of the midpoint between the tones the short window lies on; a change
    // of side lies where it crosses zero between this window and the one before.
    const double side = (track.products(k + 1 - window, k + 1) * to_middle_).imag();
    const bool is_mark = side > 0;
    const double centre = static_cast<double>(k + 1) - window / 2.0;
    if (runs_.empty())
        runs_.push_back({centre, is_mark});
    else if (runs_.back().mark != is_mark)
        runs_.push_back({std::clamp(centre - 1 + last_side_ / (last_side_ - side), runs_.back().start, centre), is_mark});
    last_side_ = side;
    if (clear)
        last_heard_ = static_cast<double>(k + 1);
}

void tone_span_tracker::cut(double at)
{
    while (!runs_.empty() && runs_.back().start >= at)
        runs_.pop_back();
    if (!runs_.empty())
        close(at);
    quiet_ = 0;
}

void tone_span_tracker::finish()
{
    if (!runs_.empty())
        close(last_heard_);
}

// A stretch with its glitches merged away, kept when it holds some space and lasts.
void tone_span_tracker::close(double end)
{
    std::vector<tone_run> runs;
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        const double next = i + 1 < runs_.size() ? runs_[i + 1].start : end;
        if (next - runs_[i].start < least_run)
            continue;
        if (!runs.empty() && runs.back().mark == runs_[i].mark)
            continue;
        runs.push_back(runs_[i]);
    }
    runs_.clear();
    quiet_ = 0;
    std::size_t spaces = 0;
    for (const tone_run& r : runs)
        spaces += !r.mark;
    if (spaces < least_space_runs || end - runs.front().start < least_stretch)
        return;
    closed_.push_back({std::move(runs), end});
}

std::vector<tone_span> tone_span_tracker::take()
{
    return std::exchange(closed_, {});
}

std::optional<double> tone_span_tracker::held_from() const
{
    if (!closed_.empty())
        return closed_.front().runs.front().start;
    if (!runs_.empty())
        return runs_.front().start;
    return std::nullopt;
}
