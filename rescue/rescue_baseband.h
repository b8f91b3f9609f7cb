// The first stage of the rescue demodulator: a signal at any sample rate mixed
// down by the centre between the tones and summed over each step's span of
// time, which gives the band around the tones as complex samples, steps, at 8
// to a bit of the nominal bit rate. DC and hum land on the sums' zero and go;
// each tone keeps its own frequency, so that filters matched to the tones can
// be built later, whatever speed the tape ran at. The channels of a stereo
// recording are first resampled to a fixed working rate, at which they are
// aligned.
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

// Samples in, steps out. A sample that straddles the edge between two steps
// goes to each by its share of its time.
class step_mixer {
public:
    explicit step_mixer(std::uint32_t sample_rate);

    void push(std::span<const float> samples, std::vector<baseband_sample>& out);

private:
    // A step's sum over its samples, its weights from the taps of step_.
    baseband_sample step_sum(const float* samples) const;
    void next_step();
    std::size_t take_pending(std::vector<baseband_sample>& out);

    // The steps repeat their phasors and shares after a whole number of samples and
    // of steps; for each step of that pattern, its samples' weights (the phasor, the
    // share, the scale; zeros after them to a whole number of lanes), and how far the
    // next step begins after it.
    std::vector<float> weights_real_, weights_imag_;
    std::vector<std::uint32_t> taps_from_, tap_count_, advance_;
    std::size_t longest_step_ = 0;  // samples
    std::size_t step_ = 0;          // within the pattern
    std::vector<float> pending_;    // the block's samples from the current step's first on
    std::size_t pending_count_ = 0;
};
