#include "tape_signal.h"

#include "wav_writer.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <soxr.h>
#include <span>

tape_signal render_signal(const std::vector<tape_record>& records, const tape_options& options)
{
    tape_signal signal;
    signal.rate = options.rate;
    std::string wav = render_tape_wav(records, options, &signal.timeline);
    std::string_view data = std::string_view(wav).substr(wav_header_size);
    if (options.bits == 8) {
        for (char c : data)
            signal.samples.push_back((static_cast<unsigned char>(c) - 128) / 128.0f);
    } else {
        for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
            auto value = static_cast<std::int16_t>(static_cast<unsigned char>(data[i]) |
                                                   static_cast<unsigned char>(data[i + 1]) << 8);
            signal.samples.push_back(value / 32768.0f);
        }
    }
    return signal;
}

static float peak_of(const tape_signal& signal)
{
    float peak = 0;
    for (float s : signal.samples)
        peak = std::max(peak, std::abs(s));
    return peak;
}

signal_change square_waves()
{
    return [](tape_signal& signal) {
        float peak = peak_of(signal);
        for (float& s : signal.samples)
            s = s > 0 ? peak : s < 0 ? -peak : 0;
    };
}

signal_change clip_at(double fraction_of_peak)
{
    return [=](tape_signal& signal) {
        float limit = static_cast<float>(peak_of(signal) * fraction_of_peak);
        for (float& s : signal.samples)
            s = std::clamp(s, -limit, limit);
    };
}

signal_change one_pole_low_pass(double corner_hz)
{
    return [=](tape_signal& signal) {
        const double a = std::exp(-2 * std::numbers::pi * corner_hz / signal.rate);
        double y = 0;
        for (float& s : signal.samples) {
            y = (1 - a) * s + a * y;
            s = static_cast<float>(y);
        }
    };
}

signal_change mains_hum(double level, double hz)
{
    return [=](tape_signal& signal) {
        const double peak = peak_of(signal) * level;
        for (std::size_t i = 0; i < signal.samples.size(); ++i)
            signal.samples[i] = static_cast<float>(
                (signal.samples[i] + peak * std::sin(2 * std::numbers::pi * hz * i / signal.rate)) / (1 + level));
    };
}

signal_change dc_drift(double level)
{
    return [=](tape_signal& signal) {
        for (std::size_t i = 0; i < signal.samples.size(); ++i)
            signal.samples[i] = static_cast<float>(
                (signal.samples[i] + level * std::sin(2 * std::numbers::pi * 0.2 * i / signal.rate)) / (1 + level));
    };
}

signal_change quantise_8_bits(double fraction_of_full_scale)
{
    return [=](tape_signal& signal) {
        const double gain = fraction_of_full_scale / peak_of(signal);
        for (float& s : signal.samples)
            s = static_cast<float>(std::round(s * gain * 127) / 128);
    };
}

signal_change dropouts(double drop_db, double dropout_ms, double every_ms, double start_ms)
{
    return [=](tape_signal& signal) {
        const double gain = std::pow(10, -drop_db / 20);
        const double ms_per_sample = 1000.0 / signal.rate;
        for (std::size_t i = 0; i < signal.samples.size(); ++i) {
            double ms = i * ms_per_sample - start_ms;
            if (ms >= 0 && std::fmod(ms, every_ms) < dropout_ms)
                signal.samples[i] = static_cast<float>(signal.samples[i] * gain);
        }
    };
}

// The steady signal at fractional sample x, by cubic interpolation.
static float read_at(const std::vector<float>& steady, double x)
{
    auto j = static_cast<std::size_t>(x);
    if (j == 0 || j + 2 >= steady.size())
        return j < steady.size() ? steady[j] : 0;
    double f = x - static_cast<double>(j);
    double p0 = steady[j - 1], p1 = steady[j], p2 = steady[j + 1], p3 = steady[j + 2];
    return static_cast<float>(p1 + 0.5 * f * (p2 - p0 + f * (2 * p0 - 5 * p1 + 4 * p2 - p3 + f * (3 * (p1 - p2) + p3 - p0))));
}

// Sample i of the result plays the tape at tape_time(i / rate) seconds.
static void warp(tape_signal& signal, const std::function<double(double)>& tape_time)
{
    const std::vector<float> steady = std::move(signal.samples);
    signal.samples.clear();
    for (std::size_t i = 0;; ++i) {
        double x = tape_time(static_cast<double>(i) / signal.rate) * signal.rate;
        if (x + 2 >= static_cast<double>(steady.size()))
            break;
        signal.samples.push_back(x < 0 ? 0 : read_at(steady, x));
    }
}

signal_change wow_and_flutter(double wow_depth, double wow_hz, double flutter_depth, double flutter_hz)
{
    return [=](tape_signal& signal) {
        const double two_pi = 2 * std::numbers::pi;
        warp(signal, [=](double t) {
            // The integral of the speed 1 + depth * sin(2 pi f t), from 0.
            return t + wow_depth * (1 - std::cos(two_pi * wow_hz * t)) / (two_pi * wow_hz) +
                   flutter_depth * (1 - std::cos(two_pi * flutter_hz * t)) / (two_pi * flutter_hz);
        });
    };
}

signal_change delay_by(double microseconds)
{
    return [=](tape_signal& signal) { warp(signal, [=](double t) { return t - microseconds / 1e6; }); };
}

signal_change resample_to(std::uint32_t rate)
{
    return [=](tape_signal& signal) {
        std::vector<float> out(static_cast<std::size_t>(signal.samples.size() * double(rate) / signal.rate) + 16);
        std::size_t made = 0;
        soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        soxr_oneshot(signal.rate, rate, 1, signal.samples.data(), signal.samples.size(), nullptr, out.data(),
                     out.size(), &made, &io, &quality, nullptr);
        out.resize(made);
        signal.samples = std::move(out);
        for (rendered_record& r : signal.timeline) {
            r.start_sample = r.start_sample * rate / signal.rate;
            r.mark_before = r.mark_before * rate / signal.rate;
        }
        signal.rate = rate;
    };
}

signal_change white_noise(double snr_db, std::uint32_t seed)
{
    return [=](tape_signal& signal) {
        double power = 0;
        for (float s : signal.samples)
            power += double(s) * s;
        power /= static_cast<double>(signal.samples.size());
        std::mt19937 random(seed);
        std::normal_distribution<double> gauss(0, std::sqrt(power / std::pow(10, snr_db / 10)));
        for (float& s : signal.samples)
            s = static_cast<float>(s + gauss(random));
    };
}

std::vector<rescued_record> demodulate(const tape_signal& signal, std::size_t block)
{
    rescue_demodulator demodulator(signal.rate);
    std::vector<rescued_record> found;
    std::span<const float> rest(signal.samples);
    while (!rest.empty()) {
        std::size_t n = std::min(block, rest.size());
        demodulator.push(rest.first(n), found);
        rest = rest.subspan(n);
    }
    demodulator.finish(found);
    return found;
}
