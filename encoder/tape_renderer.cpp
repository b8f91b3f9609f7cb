#include "tape_renderer.h"

#include "fsk_durations.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace {

constexpr unsigned bits_per_byte = 10;  // start, eight data bits, stop
constexpr std::uint64_t tenths_per_ms = fsk_tenths_per_ms;
constexpr long double tenths_per_second = 10000;
// A boundary that falls exactly on a sample stays on it despite rounding.
constexpr long double boundary_allowance = 1e-7L;

bool in_range(double value, double low, double high)
{
    return value >= low && value <= high;  // false for NaN
}

bool bit_is_mark(std::uint8_t byte, unsigned bit)
{
    if (bit == 0)
        return false;
    if (bit == bits_per_byte - 1)
        return true;
    return (byte >> (bit - 1)) & 1;
}

// sin(2 pi cycles) for cycles from 0 to 1, within an ulp or two of the
// library's sin() of the same argument and about twice as fast: reduced to
// -pi/4 .. pi/4 by a two-part pi/2, then a Taylor polynomial long enough that
// its remainder lies far below the rounding of a double.
double sine_of_cycles(double cycles)
{
    constexpr double two_over_pi = 2 / std::numbers::pi;
    constexpr double half_pi_high = 1.57079632673412561417e+00;  // pi/2 to 33 bits: k * it is exact
    constexpr double half_pi_low = 6.07710050650619224932e-11;   // pi/2 - half_pi_high
    double x = 2 * std::numbers::pi * cycles;
    int quadrant = static_cast<int>(x * two_over_pi + 0.5);
    double k = quadrant;
    double r = (x - k * half_pi_high) - k * half_pi_low;  // from -pi/4 to pi/4
    double r2 = r * r;
    double sine = r + r * r2 * (-1.0 / 6 + r2 * (1.0 / 120 + r2 * (-1.0 / 5040 + r2 * (1.0 / 362880 +
                  r2 * (-1.0 / 39916800 + r2 * (1.0 / 6227020800 + r2 * (-1.0 / 1307674368000 +
                  r2 * (1.0 / 355687428096000))))))));
    double cosine = 1 - 0.5 * r2 + r2 * r2 * (1.0 / 24 + r2 * (-1.0 / 720 + r2 * (1.0 / 40320 +
                    r2 * (-1.0 / 3628800 + r2 * (1.0 / 479001600 + r2 * (-1.0 / 87178291200 +
                    r2 * (1.0 / 20922789888000 + r2 * (-1.0 / 6402373705728000))))))));
    double value = quadrant & 1 ? cosine : sine;
    return quadrant & 2 ? -value : value;
}

}  // namespace

const char* render_settings_error(const render_settings& s)
{
    if (s.rate < min_render_rate || s.rate > max_render_rate)
        return "the sample rate must be from 8000 to 192000 Hz";
    if (!(s.amplitude > 0 && s.amplitude <= 1))
        return "the amplitude must be above 0 and at most 1";
    if (!in_range(s.speed, 0.5, 2))
        return "the speed must be from 0.5 to 2";
    if (!in_range(s.mark_scale, 0.5, 2) || !in_range(s.space_scale, 0.5, 2) || !in_range(s.baud_scale, 0.5, 2))
        return "the tone and bit rate factors must be from 0.5 to 2";
    for (const speed_wobble& w : {s.wow, s.flutter})
        if (!in_range(w.depth, 0, 0.2) || !in_range(w.hz, 0.01, 1000))
            return "a wobble's depth must be from 0 to 0.2 and its frequency from 0.01 to 1000 Hz";
    if (!in_range(s.start_offset, 0, s.rate))
        return "the start offset must be from 0 to one second of samples";
    return nullptr;
}

chunk_kind kind_of_chunk(std::string_view type)
{
    if (type == "FUJI")
        return chunk_kind::description;
    if (type == "baud")
        return chunk_kind::baud;
    if (type == "data")
        return chunk_kind::data;
    if (type == "fsk ")
        return chunk_kind::fsk;
    return chunk_kind::unknown;
}

tape_renderer::tape_renderer(const render_settings& settings, tape_timeline* timeline)
    : settings_(settings), timeline_(timeline)
{
    if (const char* error = render_settings_error(settings))
        throw std::invalid_argument(error);
    wobbling_ = settings.wow.depth > 0 || settings.flutter.depth > 0;
    samples_per_tenth_ms_ = settings.rate / (tenths_per_second * settings.speed);
    set_baud(nominal_baud);
    if (settings.start_offset > 0) {
        // The leader tone as it stood when the tape reached the first sample.
        double mark_increment = mark_hz * settings.mark_scale * settings.speed / settings.rate;
        phase_ = -mark_increment * settings.start_offset;
        phase_ -= std::floor(phase_);
    }
}

chunk_kind tape_renderer::start_chunk(std::string_view type, std::uint16_t aux,
                                      std::span<const std::uint8_t> payload)
{
    chunk_kind kind = kind_of_chunk(type);
    stage_ = stage::done;
    if (kind == chunk_kind::baud && aux > 0) {
        epoch_nominal_ += tenths_ms_ * samples_per_tenth_ms_ + bits_ * samples_per_bit_;
        tenths_ms_ = 0;
        bits_ = 0;
        set_baud(aux);
    }
    if (kind == chunk_kind::data || kind == chunk_kind::fsk) {
        source_ = kind == chunk_kind::data ? source::data : source::fsk;
        stage_ = stage::gap;
        payload_.assign(payload.begin(), payload.end());
        leader_ms_ = std::min<std::uint32_t>(aux, settings_.leader_cap_ms);
        byte_ = 0;
        bit_ = 0;
    }
    return kind;
}

void tape_renderer::set_baud(std::uint32_t baud)
{
    baud_ = baud;
    samples_per_bit_ = settings_.rate / (static_cast<long double>(baud) * settings_.baud_scale * settings_.speed);
}

void tape_renderer::end_tape()
{
    source_ = source::closing;
    stage_ = stage::body;
}

// The next stretch of tone of the chunk, false once it has none left.
bool tape_renderer::next_segment(segment& next)
{
    switch (stage_) {
    case stage::gap:
        stage_ = stage::leader;
        if (!gap_done_) {
            gap_done_ = true;
            if (settings_.gap_ms > 0) {
                next = {tone::silence, tenths_per_ms * settings_.gap_ms, 0, role::plain};
                return true;
            }
        }
        [[fallthrough]];
    case stage::leader:
        stage_ = stage::body;
        next = {tone::mark, tenths_per_ms * leader_ms_, 0, source_ == source::data ? role::record_leader : role::plain};
        return true;
    case stage::body:
        if (source_ == source::closing) {
            stage_ = stage::done;
            next = {tone::silence, tenths_per_ms * closing_silence_ms, 0, role::plain};
            return true;
        }
        if (source_ == source::data && byte_ < payload_.size()) {
            next = {bit_is_mark(payload_[byte_], bit_) ? tone::mark : tone::space, 0, 1, role::plain};
            if (++bit_ == bits_per_byte) {
                bit_ = 0;
                ++byte_;
            }
            return true;
        }
        if (source_ == source::fsk && byte_ < fsk_duration_count(payload_)) {
            next = {fsk_duration_is_space(byte_) ? tone::space : tone::mark, fsk_duration(payload_, byte_), 0,
                    role::fsk_run};
            ++byte_;
            return true;
        }
        stage_ = stage::done;
        return false;
    case stage::done:
        break;
    }
    return false;
}

// Speed over nominal at a moment, in samples from the start of the tape.
double tape_renderer::wobble_factor(double time) const
{
    double factor = 1;
    for (const speed_wobble& w : {settings_.wow, settings_.flutter})
        factor += w.depth * std::sin(2 * std::numbers::pi * w.hz * time / settings_.rate);
    return factor;
}

// How far ahead of nominal the wobbling tape has run by a moment, in samples.
double tape_renderer::position_offset(double time) const
{
    double ahead = 0;
    for (const speed_wobble& w : {settings_.wow, settings_.flutter})
        ahead += w.depth * settings_.rate / (2 * std::numbers::pi * w.hz) *
                 (1 - std::cos(2 * std::numbers::pi * w.hz * time / settings_.rate));
    return ahead;
}

// The first sample at or after a point of the tape given in nominal samples,
// that is where it lies at a steady speed.
std::uint64_t tape_renderer::first_sample_from(long double nominal) const
{
    long double target = nominal - boundary_allowance;
    long double first = std::ceil(target + settings_.start_offset);
    if (wobbling_) {
        // Solve time + position_offset(time) = target; the left side only grows.
        double time = static_cast<double>(target);
        for (int i = 0; i < 6; ++i)
            time -= (time + position_offset(time) - static_cast<double>(target)) / wobble_factor(time);
        auto reached = [&](long double sample) {
            double t = static_cast<double>(sample - settings_.start_offset);
            return t + position_offset(t) >= target;
        };
        first = std::ceil(time + settings_.start_offset);
        while (reached(first - 1))
            --first;
        while (!reached(first))
            ++first;
    }
    return first <= 0 ? 0 : static_cast<std::uint64_t>(first);
}

std::uint64_t tape_renderer::sample_at_tape_position() const
{
    return first_sample_from(epoch_nominal_ + tenths_ms_ * samples_per_tenth_ms_ + bits_ * samples_per_bit_);
}

bool tape_renderer::start_segment()
{
    std::uint64_t first = segment_end_;
    if (in_leader_of_record_ && timeline_)
        timeline_->records.push_back({first, first - mark_start_});
    in_leader_of_record_ = false;
    segment next;
    if (!next_segment(next))
        return false;
    if (next.sound == tone::mark && sound_ != tone::mark)
        mark_start_ = first;
    sound_ = next.sound;
    in_leader_of_record_ = next.part == role::record_leader;
    tenths_ms_ += next.tenths_ms;
    bits_ += next.bits;
    segment_end_ = std::max(sample_at_tape_position(), first);
    if (sound_ == tone::mark)
        increment_ = mark_hz * settings_.mark_scale * settings_.speed / settings_.rate;
    if (sound_ == tone::space)
        increment_ = space_hz * settings_.space_scale * settings_.speed / settings_.rate;
    if (settings_.wave == waveform::band_limited_square && sound_ != tone::silence)
        choose_harmonics();
    if (next.part == role::fsk_run && timeline_)
        timeline_->runs.push_back({first, segment_end_, sound_ == tone::mark});
    return true;
}

// The odd harmonics of the current tone that stay below half the rate, even
// where wow and flutter raise its pitch, and the factor that brings the peak
// of their sum to 1: the sum peaks first and highest at a phase of
// 1 / (2 (highest + 1)) cycles.
void tape_renderer::choose_harmonics()
{
    double fastest = increment_ * (1 + settings_.wow.depth + settings_.flutter.depth);
    highest_harmonic_ = 1;
    while ((highest_harmonic_ + 2) * fastest < 0.5)
        highest_harmonic_ += 2;
    double peak = 0;
    for (unsigned k = 1; k <= highest_harmonic_; k += 2)
        peak += std::sin(std::numbers::pi * k / (highest_harmonic_ + 1)) / k;
    harmonic_scale_ = 1 / peak;
}

void tape_renderer::fill(std::span<double> out)
{
    if (sound_ == tone::silence) {
        std::fill(out.begin(), out.end(), 0.0);
        return;
    }
    // The phase of each sample first, then the wave of them all in a loop of
    // its own, which the compiler can vectorise.
    std::uint64_t sample = sample_;
    for (double& phase : out) {
        phase = phase_;
        phase_ += wobbling_ ? increment_ * wobble_factor(static_cast<double>(sample) - settings_.start_offset)
                            : increment_;
        if (phase_ >= 1)  // floor() is a library call on plain x86-64: only where it changes anything
            phase_ -= std::floor(phase_);
        ++sample;
    }
    const double amplitude = settings_.amplitude;
    if (settings_.wave == waveform::square) {
        for (double& level : out)
            level = level < 0.5 ? amplitude : -amplitude;
    } else if (settings_.wave == waveform::band_limited_square) {
        // The harmonics' sines from the fundamental's by the recurrence
        // sin((k + 2) x) = 2 cos(2 x) sin(k x) - sin((k - 2) x).
        const double scale = amplitude * harmonic_scale_;
        for (double& level : out) {
            double fundamental = sine_of_cycles(level);
            double twice_cosine = 2 - 4 * fundamental * fundamental;
            double before = -fundamental, current = fundamental, sum = fundamental;
            for (unsigned k = 3; k <= highest_harmonic_; k += 2) {
                double next = twice_cosine * current - before;
                before = current;
                current = next;
                sum += current / k;
            }
            level = scale * sum;
        }
    } else {
        for (double& level : out)
            level = amplitude * sine_of_cycles(level);
    }
}

std::size_t tape_renderer::render(std::span<double> block)
{
    std::size_t done = 0;
    while (done < block.size()) {
        if (sample_ == segment_end_) {
            if (!start_segment())
                break;
            continue;
        }
        std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(block.size() - done, segment_end_ - sample_));
        fill(block.subspan(done, count));
        done += count;
        sample_ += count;
    }
    return done;
}

std::uint64_t tape_renderer::skip()
{
    std::uint64_t start = sample_;
    while (sample_ < segment_end_ || start_segment())
        sample_ = segment_end_;
    return sample_ - start;
}
