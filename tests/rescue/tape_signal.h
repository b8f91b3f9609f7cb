// Tape recordings as float samples for the rescue decoder's tests: rendered by
// the tape synthesiser, then changed the way worn tapes and odd recorders change them.
#pragma once

#include "rescue_demodulator.h"
#include "tape_synth.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct tape_signal {
    std::uint32_t rate = 44100;
    std::vector<float> samples;
    std::vector<rendered_record> timeline;
};

tape_signal render_signal(const std::vector<tape_record>& records, const tape_options& options);

// Changes applied to a rendered signal, each in place.
using signal_change = std::function<void(tape_signal&)>;
signal_change square_waves();
signal_change clip_at(double fraction_of_peak);
signal_change one_pole_low_pass(double corner_hz);
signal_change mains_hum(double level, double hz = 50);
signal_change dc_drift(double level);
signal_change quantise_8_bits(double fraction_of_full_scale);
// The level falls by drop_db for dropout_ms every every_ms, from start_ms on.
signal_change dropouts(double drop_db, double dropout_ms, double every_ms, double start_ms);
// The signal resampled to another rate, as a recorder at that rate would take it.
signal_change resample_to(std::uint32_t rate);
// The signal later by a fraction of a millisecond.
signal_change delay_by(double microseconds);
// Gaussian white noise at snr_db under the signal's own power.
signal_change white_noise(double snr_db, std::uint32_t seed);
// Speed varying sinusoidally: wow and flutter together, depths as fractions.
signal_change wow_and_flutter(double wow_depth, double wow_hz, double flutter_depth, double flutter_hz);

// The whole signal through one demodulator, in blocks of block samples.
std::vector<rescued_record> demodulate(const tape_signal& signal, std::size_t block = 4096);
