/*
 * Builds the parameter table of the exact-decoding tests and the helpers that fill its rows. A row
 * starts from at(), which sets the rate and the sample width and leaves the other options at their
 * defaults; square_with_scales() and the lambdas given to changed() then alter that row's own
 * copy, so one row cannot affect another.
 */
#include "rescue_conditions.h"

std::vector<tape_record> test_records(std::uint32_t count, std::uint32_t seed)
{
    std::vector<tape_record> records = generated_records(count, seed);
    // front() is undefined on an empty vector, so the count must give at least one record.
    records.front().leader_ms = 1000;
    return records;
}

tape_options at(std::uint32_t rate, std::uint16_t bits)
{
    tape_options options;
    options.rate = rate;
    options.bits = bits;
    return options;
}

// A baud scale above 1 shortens the bits: the decoder tests expect rate / (nominal_baud * speed *
// baud_scale) samples to a bit, so 1.1 leaves about 91% of the nominal length.
static tape_options square_with_scales(double mark, double space, double baud)
{
    tape_options options = at(44100, 8);
    options.wave = waveform::square;
    options.mark_scale = mark;
    options.space_scale = space;
    options.baud_scale = baud;
    return options;
}

std::vector<condition> exact_conditions()
{
    return {
        {"square_mark_fast_space_slow", square_with_scales(1.1, 0.9, 1.0)},
        {"square_mark_slow_space_fast", square_with_scales(0.9, 1.1, 1.0)},
        {"square_tones_close_baud_fast", square_with_scales(0.9, 1.1, 1.1)},
        {"square_tones_apart_baud_slow", square_with_scales(1.1, 0.9, 0.9)},
        {"square_all_slow_but_baud", square_with_scales(0.93, 0.95, 1.08)},
        {"square_all_fast_but_baud", square_with_scales(1.06, 1.09, 0.92)},
        {"at_22050_8_bits", at(22050, 8)},
        {"at_22050_16_bits", at(22050, 16)},
        {"at_48000", at(48000, 16)},
        {"at_96000_24_bits", at(96000, 24)},
        {"float", at(44100, 32)},
        {"stereo_48000_second_channel_late_noise_14_dB", changed(at(48000, 16), [](tape_options& o) {
             o.channels = 2;
             o.second_channel_delay_us = 60;
             o.damage.snr_db = 14;
         })},
        {"extensible_stereo_float", changed(at(44100, 32), [](tape_options& o) {
             o.channels = 2;
             o.extensible = true;
         })},
        {"speed_0_85", changed(at(44100, 16), [](tape_options& o) { o.speed = 0.85; })},
        {"speed_1_15", changed(at(44100, 16), [](tape_options& o) { o.speed = 1.15; })},
        {"low_pass_3_kHz", changed(at(44100, 16), [](tape_options& o) { o.damage.lowpass_hz = 3000; })},
        {"hum_at_the_peak_level", changed(at(44100, 16), [](tape_options& o) {
             // The two levels are equal and add up to 0.9, under a full scale of 1.
             o.amplitude = 0.45;
             o.damage.hum = 0.45;
         })},
        {"dc_drift", changed(at(44100, 16), [](tape_options& o) {
             o.amplitude = 0.45;
             o.damage.dc_drift = 0.45;
         })},
        {"clipped_at_a_third", changed(at(44100, 16), [](tape_options& o) { o.damage.clip = 1.0 / 3; })},
        {"two_percent_in_8_bits", changed(at(44100, 8), [](tape_options& o) { o.damage.gain = 0.025; })},
    };
}
