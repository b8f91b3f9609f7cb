#include "rescue_demodulator.h"

#include "record_verdict.h"
#include "tape_tones.h"

#include <soxr.h>

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace {

// 32 samples to a bit at the nominal bit rate; the tones, even 17% off, stay well inside its band.
constexpr double working_rate = 19200;
constexpr unsigned samples_per_step = 4;
static_assert(working_rate / samples_per_step == fsk_steps_per_second);
// The discriminator compares each sample with the one five before, past the
// low-pass's memory, so that noise alone averages out.
constexpr unsigned product_lag = 5;
constexpr double radians_per_hz = 2 * std::numbers::pi * product_lag / working_rate;
constexpr double mixer_hz = working_rate / 4;

constexpr double lowest_mark_angle = (mark_hz * 0.83 - mixer_hz) * radians_per_hz;
constexpr double highest_mark_angle = (mark_hz * 1.17 - mixer_hz) * radians_per_hz;
constexpr unsigned window_steps = 8;      // one bit at the nominal bit rate
constexpr double min_window_power = 1e-9;  // far under a tone at 0.1% of full scale
constexpr double min_coherence = 0.4;     // share of the power that a steady tone keeps in the products
constexpr std::uint32_t leader_min_steps = 96;  // 20 ms: longer than any mark inside a record
constexpr std::uint32_t quiet_limit_steps = 240;  // 50 ms without a tone ends a leader or a record
constexpr double tone_margin = 0.25;  // radians off a leader's tone that no longer sound like it
constexpr double leader_tone_decay = 1.0 / 240;  // 50 ms
constexpr double run_tone_decay = 1.0 / 48;  // 10 ms: the run's tone follows wow, not noise
constexpr double dropout_share = 0.3;  // a half bit under this share of the bit's level is a dropout
const double margin_sine_squared = std::sin(tone_margin) * std::sin(tone_margin);
constexpr std::size_t max_segment_steps = 32 * static_cast<std::size_t>(fsk_steps_per_second);  // 32 s
constexpr unsigned backfill_steps = 48;  // leader kept ahead of a segment, for its timing
static_assert(static_cast<double>(product_lag) / samples_per_step == product_lag_steps);
// A leader broken by no more than this (a click, a burst of noise) and no record
// in the break runs on across it, as it does across as long a silence.
constexpr std::uint32_t bridged_break_steps = quiet_limit_steps;

const std::complex<double> turn_from_lowest = std::polar(1.0, -lowest_mark_angle);
const std::complex<double> turn_from_highest = std::polar(1.0, -highest_mark_angle);

// Where the discriminator's step boundaries fall, in working samples: the low-pass
// and the lag delay what a step reports.
constexpr double step_delay_samples = 6;

}  // namespace

rescue_demodulator::rescue_demodulator(std::uint32_t sample_rate)
    : sample_rate_(sample_rate), resampler_(nullptr, soxr_delete)
{
    soxr_error_t error = nullptr;
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_LQ, 0);
    resampler_.reset(soxr_create(sample_rate, working_rate, 1, &error, &io, &quality, nullptr));
    if (error)
        throw std::runtime_error(std::string("cannot resample: ") + error);
}

void rescue_demodulator::push(std::span<const float> samples, std::vector<rescued_record>& found)
{
    resample(samples.data(), samples.size(), found);
}

void rescue_demodulator::finish(std::vector<rescued_record>& found)
{
    resample(nullptr, 0, found);
    if (state_ == state::segment)
        end_segment(found);
    state_ = state::hunting;
}

void rescue_demodulator::resample(const float* samples, std::size_t count, std::vector<rescued_record>& found)
{
    const std::size_t room = static_cast<std::size_t>(count * working_rate / sample_rate_) + 64;
    working_.resize(room);
    do {
        std::size_t used = 0, made = 0;
        soxr_process(resampler_.get(), samples, count, &used, working_.data(), working_.size(), &made);
        filter(std::span(working_).first(made), found);
        if (!samples && made == 0)
            break;
        if (samples) {
            samples += used;
            count -= used;
            if (count == 0 && made < working_.size())
                break;
        }
    } while (true);
}

// DC lands on the running sums' zero at a quarter of the working rate, and
// mains hum just beside it, 37 dB down: no high-pass is needed before the mixer.
template <unsigned q>
inline void rescue_demodulator::take_sample(float sample)
{
    const double y = sample;

    // Times e^(-j pi n / 2): the mixer's four values are 1, -j, -1, j, so each
    // mixed sample is real or imaginary and the first running sum keeps each
    // part over two samples of four.
    if constexpr (q % 2 == 0) {
        const double mixed = q == 0 ? y : -y;
        sum1_re_ += mixed - box1_re_[q / 2];
        box1_re_[q / 2] = mixed;
    } else {
        const double mixed = q == 1 ? -y : y;
        sum1_im_ += mixed - box1_im_[q / 2];
        box1_im_[q / 2] = mixed;
    }
    sum2_re_ += sum1_re_ - box2_re_[q];
    sum2_im_ += sum1_im_ - box2_im_[q];
    box2_re_[q] = sum1_re_;
    box2_im_[q] = sum1_im_;

    const unsigned now = sample_ & 7;
    const unsigned then = (sample_ - product_lag) & 7;
    const double z_re = sum2_re_, z_im = sum2_im_;
    product_re_ += z_re * lag_re_[then] + z_im * lag_im_[then];
    product_im_ += z_im * lag_re_[then] - z_re * lag_im_[then];
    power_ += z_re * z_re + z_im * z_im;
    lag_re_[now] = z_re;
    lag_im_[now] = z_im;
    ++sample_;
}

void rescue_demodulator::filter(std::span<const float> working, std::vector<rescued_record>& found)
{
    static_assert(samples_per_step == 4, "one step per turn of the mixer");
    std::size_t i = 0;
    const std::size_t n = working.size();
    // One sample at a time up to a turn of the mixer, then four at a time.
    for (; i < n && (sample_ & 3) != 0; ++i) {
        switch (sample_ & 3) {
        case 1: take_sample<1>(working[i]); break;
        case 2: take_sample<2>(working[i]); break;
        default: take_sample<3>(working[i]); end_step(found); break;
        }
    }
    for (; i + 4 <= n; i += 4) {
        take_sample<0>(working[i]);
        take_sample<1>(working[i + 1]);
        take_sample<2>(working[i + 2]);
        take_sample<3>(working[i + 3]);
        end_step(found);
    }
    for (; i < n; ++i) {
        switch (sample_ & 3) {
        case 0: take_sample<0>(working[i]); break;
        case 1: take_sample<1>(working[i]); break;
        default: take_sample<2>(working[i]); break;
        }
    }
}

void rescue_demodulator::end_step(std::vector<rescued_record>& found)
{
    step(product_re_, product_im_, power_, found);
    product_re_ = product_im_ = power_ = 0;
}

void rescue_demodulator::step(double product_re, double product_im, double power, std::vector<rescued_record>& found)
{
    const std::complex<double> product(product_re, product_im);
    const std::uint64_t k = step_++;
    const unsigned slot = k & 63;
    history_[slot] = product;
    power_history_[slot] = power;
    // The last bit's worth, summed afresh each step: a running sum would keep a rounding
    // residue through silence, and a constant residue looks like a perfectly steady tone.
    std::complex<double> window = product;
    double window_power = power;
    for (unsigned i = 1; i < window_steps; ++i) {
        window += history_[(k - i) & 63];
        window_power += power_history_[(k - i) & 63];
    }
    const bool tone = window_power > min_window_power &&
                      std::norm(window) >= min_coherence * min_coherence * window_power * window_power;
    // Within the mark range: counter-clockwise of its lowest angle and clockwise of its highest.
    const bool in_range =
        tone && (window * turn_from_lowest).imag() >= 0 && (window * turn_from_highest).imag() <= 0;

    // A steady mark has no half bit that strays from the run's tone, so data never
    // passes for a leader; a half bit much weaker than the bit around it (a dropout
    // setting in, whose edge upsets the filters) does not count.
    const std::complex<double> half = product + history_[(k - 1) & 63] + history_[(k - 2) & 63] + history_[(k - 3) & 63];
    const std::complex<double> against = half * std::conj(mark_run_tone_);
    const bool strays = against.real() <= 0 || against.imag() * against.imag() > margin_sine_squared * std::norm(against);
    const bool weak = std::norm(half / 4.0) < dropout_share * dropout_share * std::norm(window / 8.0);
    const bool steady = mark_run_ == 0 || !strays || weak;
    const bool mark = (in_range && steady) || (mark_run_ > 0 && weak);

    if (mark) {
        if (mark_run_ == 0) {
            mark_run_start_ = k;
            mark_run_tone_ = window / static_cast<double>(window_steps);
        }
        ++mark_run_;
        mark_run_tone_ += run_tone_decay * (product - mark_run_tone_);
    } else {
        mark_run_ = 0;
    }
    quiet_ = tone ? 0 : quiet_ + 1;

    auto leader_found = [&] {
        state_ = state::leader;
        // The run began once most of a window was mark.
        leader_start_ = static_cast<double>(mark_run_start_) - window_steps / 2.0;
        leader_tone_ = mark_run_tone_;
    };

    switch (state_) {
    case state::hunting:
        if (mark_run_ >= leader_min_steps)
            leader_found();
        break;
    case state::leader:
        if (mark) {
            leader_tone_ += leader_tone_decay * (product - leader_tone_);
        } else if (tone && !weak && std::arg(window) < std::arg(leader_tone_) - tone_margin) {
            begin_segment();
        } else if (quiet_ > quiet_limit_steps) {
            state_ = state::hunting;
        }
        break;
    case state::segment:
        segment_.sums.push_back(segment_.sums.back() + product);
        segment_.powers.push_back(segment_.powers.back() + power);
        if (mark_run_ >= leader_min_steps) {
            const bool record = end_segment(found);
            if (!record && static_cast<double>(mark_run_start_) - segment_.coarse_start <= bridged_break_steps) {
                state_ = state::leader;
                leader_tone_ = mark_run_tone_;
            } else {
                leader_found();
            }
        } else if (quiet_ > quiet_limit_steps || segment_.sums.size() > max_segment_steps) {
            end_segment(found);
            state_ = state::hunting;
        }
        break;
    }
}

void rescue_demodulator::begin_segment()
{
    const std::uint64_t k = step_ - 1;
    const std::uint64_t back = std::min<std::uint64_t>(backfill_steps, k);
    segment_.first_step = k - back;
    segment_.leader_start = leader_start_;
    segment_.leader_angle = std::arg(leader_tone_);
    // The window that showed the start bit ends at k and is at least half space.
    segment_.coarse_start = static_cast<double>(k) - window_steps / 4.0;
    segment_.sums.assign(1, 0);
    segment_.powers.assign(1, 0);
    for (std::uint64_t i = segment_.first_step; i <= k; ++i) {
        segment_.sums.push_back(segment_.sums.back() + history_[i & 63]);
        segment_.powers.push_back(segment_.powers.back() + power_history_[i & 63]);
    }
    state_ = state::segment;
}

// Hands on the segment's record; whether it begins with the sync bytes.
bool rescue_demodulator::end_segment(std::vector<rescued_record>& found)
{
    std::optional<segment_record> record = decode_segment(segment_);
    if (!record)
        return false;
    auto recording_sample = [&](double step) {
        const double working_sample = step * samples_per_step - step_delay_samples;
        return static_cast<std::uint64_t>(std::llround(std::max(0.0, working_sample * sample_rate_ / working_rate)));
    };
    rescued_record out;
    out.leader_start = recording_sample(segment_.leader_start);
    out.position = recording_sample(record->start);
    out.seconds = static_cast<double>(out.position) / sample_rate_;
    out.end = recording_sample(record->end);
    out.leader_ms = static_cast<std::uint32_t>(
        std::max(0.0, (record->start - segment_.leader_start) * 1000 / fsk_steps_per_second));
    out.bit_rate = static_cast<std::uint32_t>(std::lround(fsk_steps_per_second / record->bit_len));
    out.bytes = std::move(record->bytes);
    out.doubt = record->doubt;
    out.sounds_like_tape = record->sounds_like_tape;
    const bool synced = begins_with_sync_bytes(out.bytes);
    found.push_back(std::move(out));
    return synced;
}
