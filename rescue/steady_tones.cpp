#include "steady_tones.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

using cplx = std::complex<double>;

constexpr std::size_t fft_size = 512;          // 9.4 Hz to a bin at the step rate
constexpr std::uint64_t analysis_every = 3072;  // 0.64 s
// The analyses of the seconds around a stretch, at least some seconds of them,
// longer than a record of 132 bytes (whose bits may all be 0 or all 1), must all hold the line.
constexpr std::uint64_t delay_steps = 5 * analysis_every;
constexpr std::uint64_t look_back = 3 * analysis_every;
constexpr std::size_t analyses_around = 5;
// A line stands this far above the spectrum some bins either side everywhere; one
// notched already needs only to stand above one side (the other may lie on a record's tone).
constexpr double line_contrast = 30;
constexpr double kept_line_contrast = 5;
constexpr int line_flank = 5;
constexpr double dominant_share = 0.6;
constexpr double line_power_spread = 1.5;  // a line's power over that in its own bin, through the window
constexpr double same_line_bins = 1.5;  // one line in two analyses drifts less than this
constexpr double notch_pole = 0.99;     // the notch is some 30 Hz wide and settles in 10 ms
constexpr double least_line_share = 1e-4;  // of the block's power: weaker lines do no harm

// A difference of bins, the spectrum being circular: from -fft_size / 2 to fft_size / 2.
double wrapped(double d)
{
    return d - fft_size * std::round(d / fft_size);
}

// In-place radix-2 transform of a power-of-two length.
void transform(std::vector<std::complex<float>>& x, const std::vector<std::complex<float>>& twiddles)
{
    const std::size_t n = x.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(x[i], x[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::size_t stride = n / len;
        for (std::size_t i = 0; i < n; i += len)
            for (std::size_t k = 0; k < len / 2; ++k) {
                const std::complex<float> t = x[i + k + len / 2] * twiddles[k * stride];
                x[i + k + len / 2] = x[i + k] - t;
                x[i + k] += t;
            }
    }
}

}  // namespace

steady_tone_notch::steady_tone_notch() : fft_(fft_size), window_(fft_size)
{
    held_.reserve(delay_steps + 2 * analysis_every);
    for (std::size_t i = 0; i < fft_size; ++i)
        window_[i] = static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / fft_size));
    for (std::size_t k = 0; k < fft_size / 2; ++k)
        twiddles_.push_back(std::polar(1.0f, static_cast<float>(-2 * std::numbers::pi * static_cast<double>(k) / fft_size)));
}

void steady_tone_notch::push(std::span<const baseband_sample> steps, std::vector<baseband_sample>& out)
{
    while (!steps.empty()) {
        // Up to the next analysis, then what has waited out the delay.
        const auto to_analysis = static_cast<std::size_t>(analysis_every - taken_ % analysis_every);
        const std::size_t n = std::min(to_analysis, steps.size());
        held_.insert(held_.end(), steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(n));
        taken_ += n;
        steps = steps.subspan(n);
        if (taken_ % analysis_every == 0)
            analyse();
        if (taken_ - released_ > delay_steps)
            release(static_cast<std::size_t>(taken_ - released_ - delay_steps), out);
    }
}

void steady_tone_notch::finish(std::vector<baseband_sample>& out)
{
    release(static_cast<std::size_t>(taken_ - released_), out);
}

// The spectrum of the last block's steps: its sharp lines.
void steady_tone_notch::analyse()
{
    const std::size_t end = held_.size();
    if (end < held_first_ + fft_size)
        return;
    for (std::size_t i = 0; i < fft_size; ++i)
        fft_[i] = held_[end - fft_size + i] * window_[i];
    transform(fft_, twiddles_);
    // The powers with the flanks of each end repeated past the other, the spectrum being circular.
    std::vector<double> power(fft_size + 2 * line_flank);
    double total = 0;
    for (std::size_t i = 0; i < fft_size; ++i)
        total += power[i + line_flank] = std::norm(fft_[i]);
    std::copy_n(power.begin() + fft_size, line_flank, power.begin());
    std::copy_n(power.begin() + line_flank, line_flank, power.begin() + fft_size + line_flank);
    analysis a{taken_, {}};
    const int n = static_cast<int>(fft_size);
    auto p = [&](int b) { return power[static_cast<std::size_t>(b + line_flank)]; };
    for (int b = 0; b < n; ++b) {
        const double here = p(b);
        if (here < p(b - 1) || here < p(b + 1) || here < least_line_share * total)
            continue;
        // Above both flanks for a new notch; above one of them to keep one (the other
        // may lie on a record's tone).
        const double lower_flank = std::min(p(b - line_flank), p(b + line_flank));
        const double upper_flank = std::max(p(b - line_flank), p(b + line_flank));
        if (here < kept_line_contrast * lower_flank)
            continue;
        // Where the line lies between bins: the parabola through the log powers around it.
        const double l = std::log(p(b - 1) + 1e-30), c = std::log(here), r = std::log(p(b + 1) + 1e-30);
        const double denominator = l - 2 * c + r;
        // A line that carries most of the block's power is a leader's tone (or a tone
        // alone): never a new notch, lest a long leader be notched away.
        a.lines.push_back({b + (denominator < 0 ? 0.5 * (l - r) / denominator : 0),
                           here >= line_contrast * upper_flank && here < dominant_share * total / line_power_spread});
    }
    analyses_.push_back(std::move(a));
    while (analyses_.size() > 10)
        analyses_.pop_front();
}

// The notches for the stretch at a step: the lines that every analysis around it holds.
void steady_tone_notch::choose_notches(std::uint64_t at)
{
    std::vector<const analysis*> around;
    for (const analysis& a : analyses_)
        if (a.at + look_back >= at && a.at <= at + delay_steps)
            around.push_back(&a);
    auto distance = [](double a, double b) { return std::abs(wrapped(a - b)); };
    auto notched = [&](double bin) {
        return std::any_of(notches_.begin(), notches_.end(), [&](const notch& n) { return distance(n.bin, bin) < same_line_bins; });
    };
    std::vector<double> steady;
    if (around.size() >= analyses_around)
        for (const line& candidate : around.front()->lines) {
            const bool kept = notched(candidate.bin);
            if (!kept && !candidate.sharp)
                continue;
            bool everywhere = true;
            double sum = 0;
            for (const analysis* a : around) {
                auto near = std::find_if(a->lines.begin(), a->lines.end(), [&](const line& other) {
                    return distance(other.bin, candidate.bin) < same_line_bins && (kept || other.sharp);
                });
                everywhere = everywhere && near != a->lines.end();
                if (near == a->lines.end())
                    break;
                sum += candidate.bin + wrapped(near->bin - candidate.bin);
            }
            if (everywhere)
                steady.push_back(sum / static_cast<double>(around.size()));
        }
    std::vector<notch> kept;
    for (double bin : steady) {
        auto same = std::find_if(notches_.begin(), notches_.end(),
                                 [&](const notch& n) { return std::abs(n.bin - bin) < same_line_bins; });
        notch n = same != notches_.end() ? *same : notch{};
        n.bin = bin;
        n.zero = std::polar(1.0, 2 * std::numbers::pi * bin / fft_size);
        kept.push_back(n);
    }
    notches_ = std::move(kept);
}

void steady_tone_notch::release(std::size_t count, std::vector<baseband_sample>& out)
{
    while (count > 0) {
        const std::uint64_t stretch = released_ / analysis_every;
        if (stretch != chosen_for_) {
            chosen_for_ = stretch;
            choose_notches(released_);
        }
        // The rest of this stretch, under its notches.
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, analysis_every - released_ % analysis_every));
        const auto first = held_.begin() + static_cast<std::ptrdiff_t>(held_first_);
        const std::size_t old = out.size();
        out.insert(out.end(), first, first + static_cast<std::ptrdiff_t>(n));
        for (notch& filter : notches_)
            for (std::size_t i = old; i < out.size(); ++i) {
                // (1 - e^(j w) / z) / (1 - r e^(j w) / z): a zero on the tone, a pole just inside it.
                const cplx z(out[i]);
                const cplx y = z - filter.zero * filter.last_in + notch_pole * filter.zero * filter.last_out;
                filter.last_in = z;
                filter.last_out = y;
                out[i] = baseband_sample(static_cast<float>(y.real()), static_cast<float>(y.imag()));
            }
        held_first_ += n;
        released_ += n;
        count -= n;
    }
    if (held_first_ > delay_steps) {
        held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(held_first_));
        held_first_ = 0;
    }
}
