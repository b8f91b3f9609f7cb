// Recordings that hold no tape: synthetic music and white noise, for the
// decoders to find nothing in. Seeded, so equal arguments give equal samples.
#pragma once

#include <cstdint>
#include <vector>

// Music of a few voices over a beat: a bass, chords and a melody with vibrato
// (bright, harmonic-rich waveforms, whose harmonics fill the tape's tone band),
// now and then a high whistle-like note inside that band, and drums. Peaks stay
// under 0.9 of full scale.
std::vector<double> synthetic_music(std::uint32_t rate, double seconds, std::uint32_t seed);

// Gaussian white noise of this RMS level, a fraction of full scale.
std::vector<double> white_noise(std::uint32_t rate, double seconds, double rms, std::uint32_t seed);
