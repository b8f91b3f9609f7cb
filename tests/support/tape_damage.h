// What a worn tape, a poor recorder and a sound card do to the rendered tape,
// applied to the samples before they are quantised. Every random part is
// seeded, so equal settings give equal samples.
#pragma once

#include <cstdint>
#include <limits>
#include <random>
#include <span>

struct tape_damage {
    double snr_db = std::numeric_limits<double>::infinity();  // white Gaussian noise against the signal's RMS
    double hum = 0;             // peak of 50 Hz mains hum, a fraction of full scale
    double dc_drift = 0;        // peak of a DC offset that wanders slowly (0.2 Hz), a fraction of full scale
    double lowpass_hz = 0;      // corner (-3 dB) of a one-pole low-pass, a worn head; 0 for none
    double clip = 0;            // hard clipping at this fraction of the tone's peak; 0 for none
    double dropout_ms = 0;      // length of each dropout; 0 for none
    double dropout_every_ms = 2000;  // mean time between dropouts
    double gain = 1;            // scales everything just before quantisation (0.025 puts a 0.8 tone at 2%)
    double dropout_level = 0.1; // what a dropout leaves of the level: 0 for a full dropout
    double tone = 0;            // peak of a steady interfering tone (a whistle, crosstalk), a fraction of full scale
    double tone_hz = 0;         // its frequency
    double click_level = 0;     // peak of each click, a fraction of full scale; 0 for none
    double click_every_ms = 500;  // mean time between clicks
};

// Why the damage cannot be applied, or nullptr when it can.
const char* tape_damage_error(const tape_damage& damage, std::uint32_t rate);

// The noise needs the signal's power, measured on the shaped samples first.
bool damage_needs_signal_power(const tape_damage& damage);

struct damage_source {
    std::uint32_t rate;
    double amplitude;       // the tone's peak
    double uniform_noise;   // peak of uniform white noise, a fraction of full scale
    std::uint32_t seed;
    unsigned channel;       // each channel has noise of its own
    double signal_power;    // mean square of the shaped signal, for the noise
};

class damage_chain {
public:
    damage_chain(const tape_damage& damage, const damage_source& source);

    // On the tape and at the head: the low-pass and the dropouts.
    void shape(std::span<double> samples);
    // In the electronics after it: hum, drift, noise, clipping and the gain.
    void interfere(std::span<double> samples);

private:
    std::uint64_t click_spacing();

    tape_damage damage_;
    damage_source source_;
    std::uint64_t sample_ = 0;     // of interfere
    std::uint64_t shaped_ = 0;     // of shape
    double lowpass_pole_ = 0;
    double lowpass_state_ = 0;
    double noise_sigma_ = 0;
    std::uint64_t dropout_start_ = 0;
    std::uint64_t dropout_end_ = 0;
    std::mt19937 uniform_;
    std::mt19937 gaussian_;
    std::mt19937 dropouts_;
    std::mt19937 clicks_;
    std::uint64_t next_click_ = 0;
    double click_ = 0;             // what is left of the last click, decaying
    double click_decay_ = 0;       // per sample
    std::normal_distribution<double> normal_;
};
