// The first stage of the rescue demodulator: a signal at any sample rate
// resampled to a fixed working rate, mixed down by a quarter of it and summed
// four samples at a time, which gives the band around the tones as complex
// samples, steps, at 8 to a bit of the nominal bit rate. DC and hum land on the
// sums' zero and go; each tone keeps its own frequency, so that filters matched
// to the tones can be built later, whatever speed the tape ran at.
#pragma once

#include "tape_tones.h"

#include <complex>
#include <cstdint>
#include <memory>
#include <numbers>
#include <span>
#include <vector>

struct soxr;

using baseband_sample = std::complex<float>;

constexpr double steps_per_second = 8 * nominal_baud;
constexpr double working_rate = 4 * steps_per_second;
constexpr double baseband_centre_hz = working_rate / 4;  // a step's frequency 0

// A tone's phase advance per step, in radians, and back.
constexpr double omega_of_hz(double hz) { return 2 * std::numbers::pi * (hz - baseband_centre_hz) / steps_per_second; }
constexpr double hz_of_omega(double omega) { return baseband_centre_hz + omega * steps_per_second / (2 * std::numbers::pi); }

// The signal resampled to the working rate.
class working_resampler {
public:
    // Throws std::runtime_error when the resampler cannot be made.
    explicit working_resampler(std::uint32_t sample_rate);

    // The samples (full scale -1 to 1) in, what the resampler makes of them appended to out.
    void push(std::span<const float> samples, std::vector<float>& out);
    // The end of the signal: what the resampler still holds.
    void finish(std::vector<float>& out);

private:
    void resample(const float* samples, std::size_t count, std::vector<float>& out);

    std::uint32_t sample_rate_;
    std::unique_ptr<soxr, void (*)(soxr*)> resampler_;
};

// Working-rate samples in, steps out.
class baseband_mixer {
public:
    void push(std::span<const float> working, std::vector<baseband_sample>& out);

private:
    float group_[4] = {};
    unsigned filled_ = 0;  // samples of the current group of four
};
