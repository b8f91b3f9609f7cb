/*
 * Degrades a signal in two passes over its blocks: shape filters and weakens it, then interfere
 * adds disturbances, clips and scales. Filter state, sample counts and pending events live in
 * damage_chain, so the signal may be cut into blocks anywhere, provided they come in order. Each
 * pass counts its own samples, which lets shape run alone to measure the power that the Gaussian
 * noise is scaled by. The constructor does not check its settings; tape_damage_error does.
 */
#include "tape_damage.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double click_decay_ms = 0.2;  // a click dies away within a millisecond

constexpr double hum_hz = 50;
constexpr double drift_hz = 0.2;

// Seeds for the random parts of a channel, apart from one another.
std::mt19937 engine_for(std::uint32_t seed, unsigned channel, unsigned part)
{
    // The seed sequence mixes the three numbers, so neighbouring seeds, channels and parts do not
    // start from similar engine states.
    std::seed_seq sequence{seed, static_cast<std::uint32_t>(channel), static_cast<std::uint32_t>(part)};
    return std::mt19937(sequence);
}

// The pole of y += (1 - p) * (x - y) whose gain is exactly -3 dB at the corner.
double lowpass_pole(double corner_hz, std::uint32_t rate)
{
    // Setting the filter's power gain to one half at the corner gives p*p - 2*c*p + 1 = 0; the
    // root below 1 is the stable one. A corner at a quarter of the rate has cosine 0, so c = 2 and
    // p = 0.268.
    double c = 2 - std::cos(2 * std::numbers::pi * corner_hz / rate);
    return c - std::sqrt(c * c - 1);
}

}  // namespace

const char* tape_damage_error(const tape_damage& d, std::uint32_t rate)
{
    // The conditions are written as negated ranges so that a NaN, which fails every comparison, is
    // refused too. Infinity passes here and means no noise.
    if (!(d.snr_db > -20))
        return "the signal-to-noise ratio must be above -20 dB";
    if (!(d.hum >= 0 && d.hum <= 1) || !(d.dc_drift >= 0 && d.dc_drift <= 1))
        return "hum and drift must be from 0 to 1";
    if (!(d.lowpass_hz >= 0 && d.lowpass_hz < rate / 2.0))
        return "the low-pass corner must be from 0 to half the sample rate";
    if (!(d.clip >= 0 && d.clip <= 1))
        return "the clipping level must be from 0 to 1";
    // The spacing is checked even with dropouts off: a dropout_ms of 0 still needs a spacing above
    // 0.
    if (!(d.dropout_ms >= 0 && d.dropout_ms <= 1000) || !(d.dropout_every_ms > d.dropout_ms))
        return "dropouts must be at most 1000 ms and shorter than their spacing";
    if (!(d.dropout_level >= 0 && d.dropout_level <= 1))
        return "a dropout's level must be from 0 to 1";
    if (!(d.tone >= 0 && d.tone <= 1) || !(d.tone_hz >= 0 && d.tone_hz < rate / 2.0))
        return "an interfering tone must be from 0 to 1 and below half the sample rate";
    if (!(d.gain > 0 && d.gain <= 100))
        return "the gain must be above 0 and at most 100";
    if (!(d.click_level >= 0 && d.click_level <= 1) || !(d.click_every_ms >= 1))
        return "clicks must be from 0 to 1 and at least 1 ms apart";
    return nullptr;
}

bool damage_needs_signal_power(const tape_damage& damage)
{
    return std::isfinite(damage.snr_db);
}

damage_chain::damage_chain(const tape_damage& damage, const damage_source& source)
    : damage_(damage), source_(source),
      // Channel 0's uniform noise is the plain engine of the seed, as it always was.
      uniform_(source.channel == 0 ? std::mt19937(source.seed) : engine_for(source.seed, source.channel, 0)),
      gaussian_(engine_for(source.seed, source.channel, 1)), dropouts_(engine_for(source.seed, source.channel, 2)),
      clicks_(engine_for(source.seed, source.channel, 3))
{
    if (damage.lowpass_hz > 0)
        lowpass_pole_ = lowpass_pole(damage.lowpass_hz, source.rate);
    // Decibels of amplitude: the signal's RMS over 10^(snr/20). A power of 0.25 is an RMS of 0.5,
    // so 20 dB gives a sigma of 0.05.
    if (damage_needs_signal_power(damage))
        noise_sigma_ = std::sqrt(source.signal_power) / std::pow(10.0, damage.snr_db / 20);
    if (damage.click_level > 0) {
        // The factor per sample: at 44100 Hz it is exp(-1000 / 8820), about 0.893, which leaves
        // under 1% of a click after 1 ms.
        click_decay_ = std::exp(-1000 / (click_decay_ms * source.rate));
        next_click_ = click_spacing();
    }
}

std::uint64_t damage_chain::click_spacing()
{
    // Exponential gaps make the clicks irregular around their mean. The result is cut to whole
    // samples and can be 0.
    std::exponential_distribution<double> spacing(1 / damage_.click_every_ms);
    return static_cast<std::uint64_t>(spacing(clicks_) * source_.rate / 1000);
}

void damage_chain::shape(std::span<double> samples)
{
    for (double& s : samples) {
        if (damage_.lowpass_hz > 0) {
            // The filter runs before the dropout, so its state never sees the weakened level and a
            // dropout keeps sharp edges.
            lowpass_state_ += (1 - lowpass_pole_) * (s - lowpass_state_);
            s = lowpass_state_;
        }
        if (damage_.dropout_ms > 0) {
            // Both bounds start at 0, so the first sample plans the first dropout. Each later gap
            // is drawn when a dropout ends and counted from there, so dropouts never overlap.
            if (shaped_ >= dropout_end_) {
                std::exponential_distribution<double> spacing(1 / damage_.dropout_every_ms);
                double gap_ms = spacing(dropouts_);
                dropout_start_ = shaped_ + static_cast<std::uint64_t>(gap_ms * source_.rate / 1000);
                dropout_end_ = dropout_start_ + static_cast<std::uint64_t>(damage_.dropout_ms * source_.rate / 1000);
            }
            if (shaped_ >= dropout_start_)
                s *= damage_.dropout_level;
        }
        ++shaped_;
    }
}

void damage_chain::interfere(std::span<double> samples)
{
    // The limit is relative to the tone: clip 0.5 with amplitude 0.8 cuts at 0.4 either way,
    // before the gain is applied.
    const double clip_level = damage_.clip * source_.amplitude;
    for (double& s : samples) {
        // Time comes from the running count, not the index in the block, so the sines continue
        // unbroken from one call to the next.
        double t = static_cast<double>(sample_) / source_.rate;
        if (damage_.hum > 0)
            s += damage_.hum * std::sin(2 * std::numbers::pi * hum_hz * t);
        if (damage_.dc_drift > 0)
            s += damage_.dc_drift * std::sin(2 * std::numbers::pi * drift_hz * t);
        if (damage_.tone > 0)
            s += damage_.tone * std::sin(2 * std::numbers::pi * damage_.tone_hz * t);
        // Maps the engine's 32 bits to -1 up to just below 1: 0 gives -1 and 2^31 gives 0.
        if (source_.uniform_noise > 0)
            s += source_.uniform_noise * (2.0 * uniform_() / 4294967296.0 - 1);
        if (noise_sigma_ > 0)
            s += noise_sigma_ * normal_(gaussian_);
        if (damage_.click_level > 0) {
            if (sample_ >= next_click_) {
                // A fair coin picks the polarity. A new click replaces whatever is left of the
                // previous one.
                click_ = std::bernoulli_distribution()(clicks_) ? damage_.click_level : -damage_.click_level;
                // The extra 1 puts the next click on a later sample even when the spacing drawn is
                // 0.
                next_click_ = sample_ + 1 + click_spacing();
            }
            s += click_;
            click_ *= click_decay_;
        }
        if (damage_.clip > 0)
            s = std::clamp(s, -clip_level, clip_level);
        s *= damage_.gain;
        ++sample_;
    }
}
