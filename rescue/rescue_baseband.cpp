#include "rescue_baseband.h"

#include <soxr.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <string>

working_resampler::working_resampler(std::uint32_t sample_rate)
    : sample_rate_(sample_rate), resampler_(nullptr, soxr_delete)
{
    soxr_error_t error = nullptr;
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_LQ, 0);
    resampler_.reset(soxr_create(sample_rate, working_rate, 1, &error, &io, &quality, nullptr));
    if (error)
        throw std::runtime_error(std::string("cannot resample: ") + error);
}

void working_resampler::push(std::span<const float> samples, std::vector<float>& out)
{
    resample(samples.data(), samples.size(), out);
}

void working_resampler::finish(std::vector<float>& out)
{
    resample(nullptr, 0, out);
}

void working_resampler::resample(const float* samples, std::size_t count, std::vector<float>& out)
{
    const std::size_t room = static_cast<std::size_t>(static_cast<double>(count) * working_rate / sample_rate_) + 64;
    while (true) {
        std::size_t used = 0, made = 0;
        const std::size_t old = out.size();
        out.resize(old + room);
        soxr_process(resampler_.get(), samples, count, &used, out.data() + old, room, &made);
        out.resize(old + made);
        if (!samples) {
            if (made == 0)
                break;
            continue;
        }
        samples += used;
        count -= used;
        if (count == 0 && made < room)
            break;
    }
}

namespace {

// Four floats at once, which SSE and NEON take as one.
constexpr std::uint32_t lanes = 4;
using lane_floats = float __attribute__((vector_size(lanes * sizeof(float))));

}  // namespace

step_mixer::step_mixer(std::uint32_t sample_rate)
{
    // In time units where a sample spans steps_per_second and a step sample_rate. The
    // phasor's turn at sample n, of sample_rate parts, is n * centre; quarter turns are
    // exact, so that at the working rate a step is the plain sums x0 - x2, x3 - x1.
    const std::uint64_t sample_span = static_cast<std::uint64_t>(steps_per_second);
    const std::uint64_t centre = static_cast<std::uint64_t>(baseband_centre_hz);
    const std::uint64_t common = std::gcd(std::uint64_t{sample_rate}, sample_span);
    const std::uint64_t pattern_steps = sample_span / common;
    // A step's sum holds rate / steps_per_second samples: scaled to the four of the working rate.
    const double scale = working_rate / sample_rate;
    auto phasor = [&](std::uint64_t n) {
        const std::uint64_t turn = n * centre % sample_rate;
        if (4 * turn % sample_rate == 0)
            return std::array<std::complex<double>, 4>{{{1, 0}, {0, -1}, {-1, 0}, {0, 1}}}[4 * turn / sample_rate];
        return std::polar(1.0, -2 * std::numbers::pi * static_cast<double>(turn) / sample_rate);
    };
    auto tap = [&](std::uint64_t n, double share) {
        const std::complex<double> w = phasor(n) * (share * scale);
        weights_real_.push_back(static_cast<float>(w.real()));
        weights_imag_.push_back(static_cast<float>(w.imag()));
    };
    std::uint64_t n = 0;  // the step's first sample
    for (std::uint64_t k = 0; k < pattern_steps; ++k) {
        const std::uint64_t begin = k * sample_rate, end = begin + sample_rate;
        taps_from_.push_back(static_cast<std::uint32_t>(weights_real_.size()));
        const std::uint64_t first = n;
        for (; (n + 1) * sample_span <= end; ++n)
            tap(n, static_cast<double>((n + 1) * sample_span - std::max(n * sample_span, begin)) / sample_span);
        if (n * sample_span < end)  // straddles the step's end: taken again by the next step
            tap(n, static_cast<double>(end - std::max(n * sample_span, begin)) / sample_span);
        tap_count_.push_back(static_cast<std::uint32_t>(weights_real_.size() - taps_from_.back()));
        advance_.push_back(static_cast<std::uint32_t>(n - first));
        longest_step_ = std::max<std::size_t>(longest_step_, tap_count_.back());
        while (weights_real_.size() % lanes != 0)
            tap(0, 0);
    }
}

baseband_sample step_mixer::step_sum(const float* samples) const
{
    const float* re = weights_real_.data() + taps_from_[step_];
    const float* im = weights_imag_.data() + taps_from_[step_];
    lane_floats sum_re{}, sum_im{};
    for (std::uint32_t i = 0; i < tap_count_[step_]; i += lanes) {
        lane_floats x, w_re, w_im;
        std::memcpy(&x, samples + i, sizeof x);
        std::memcpy(&w_re, re + i, sizeof w_re);
        std::memcpy(&w_im, im + i, sizeof w_im);
        sum_re += w_re * x;
        sum_im += w_im * x;
    }
    return {(sum_re[0] + sum_re[1]) + (sum_re[2] + sum_re[3]), (sum_im[0] + sum_im[1]) + (sum_im[2] + sum_im[3])};
}

void step_mixer::next_step()
{
    if (++step_ == advance_.size())
        step_ = 0;
}

// The steps whose samples are all pending, their lanes past the last one on zeros;
// how many samples that uses up.
std::size_t step_mixer::take_pending(std::vector<baseband_sample>& out)
{
    pending_.resize(pending_count_ + lanes - 1);
    std::size_t i = 0;
    while (i + tap_count_[step_] <= pending_count_) {
        out.push_back(step_sum(pending_.data() + i));
        i += advance_[step_];
        next_step();
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(i));
    pending_count_ -= i;
    pending_.resize(pending_count_);
    return i;
}

void step_mixer::push(std::span<const float> samples, std::vector<baseband_sample>& out)
{
    const std::size_t n = samples.size();
    std::size_t i = 0;  // where the next step begins in the block
    if (pending_count_ > 0) {
        // The step begun in the last block, finished by the first samples of this one.
        const std::size_t held = pending_count_, joined = std::min(n, longest_step_);
        pending_.insert(pending_.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(joined));
        pending_count_ += joined;
        const std::size_t used = take_pending(out);
        if (used < held)  // the block was too short to finish it: all of it is pending
            return;
        i = used - held;
        pending_.clear();
        pending_count_ = 0;
    }
    // Straight from the block while a step's lanes lie within it.
    while (i + (tap_count_[step_] + lanes - 1) / lanes * lanes <= n) {
        out.push_back(step_sum(samples.data() + i));
        i += advance_[step_];
        next_step();
    }
    pending_.assign(samples.begin() + static_cast<std::ptrdiff_t>(i), samples.end());
    pending_count_ = n - i;
    take_pending(out);
}
