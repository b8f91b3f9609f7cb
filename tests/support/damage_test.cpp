// The damage the synthesiser applies, measured on what it renders, and the
// recording forms it writes through libsndfile, read back by libsndfile.
#include "tape_synth.h"

#include "other_sounds.h"

#include "run_program.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Tests subtract renderings made from separate calls, so each call has to give the same records;
// the fixed arguments see to that.
std::vector<tape_record> short_tape()
{
    return generated_records(2, 3);
}

// An empty vector gives 0/0, a NaN, which fails the comparisons it ends up in.
double mean_square(const std::vector<double>& s)
{
    double sum = 0;
    for (double v : s)
        sum += v * v;
    return sum / static_cast<double>(s.size());
}

// The first channel of the tape, as rendered with the options.
std::vector<double> first_channel(const tape_options& options, const std::vector<tape_record>& records = short_tape())
{
    return render_tape_samples(records, options)[0];
}

// A length mismatch fails the test but does not stop it: the subtraction goes on over the shorter
// length, so neither vector is read past its end.
std::vector<double> difference(const std::vector<double>& a, const std::vector<double>& b)
{
    EXPECT_EQ(a.size(), b.size());
    std::vector<double> d(std::min(a.size(), b.size()));
    for (std::size_t i = 0; i < d.size(); ++i)
        d[i] = a[i] - b[i];
    return d;
}

// Amplitude of the component at hz over [from, to), by correlation.
double amplitude_at(const std::vector<double>& s, double hz, std::uint32_t rate, std::size_t from, std::size_t to)
{
    // Summing against both cosine and sine makes the result independent of phase. Over whole
    // cycles a sine of amplitude A sums to A * N / 2, hence the factor 2 / N at the end. The range
    // should span whole cycles, as 44100 samples at 44100 Hz do for 50 Hz, or other components
    // leak in. It must not be empty.
    double re = 0, im = 0;
    for (std::size_t i = from; i < to; ++i) {
        double angle = 2 * std::numbers::pi * hz * static_cast<double>(i) / rate;
        re += s[i] * std::cos(angle);
        im += s[i] * std::sin(angle);
    }
    return 2 * std::hypot(re, im) / static_cast<double>(to - from);
}

// One ratio to measure; a lowpass_hz of 0 stands for no low-pass. PrintTo supplies the test's name
// through PrintToStringParamName, so its text has to be unique and made of letters, digits and
// underscores: a fractional ratio would bring in a dot.
struct snr_case {
    std::uint32_t rate;
    double snr_db;
    waveform wave;
    double lowpass_hz;
    friend void PrintTo(const snr_case& c, std::ostream* out)
    {
        *out << c.rate << "Hz_snr" << c.snr_db << "dB_" << (c.wave == waveform::sine ? "sine" : "square")
             << "_lowpass" << c.lowpass_hz;
    }
};

class DamageNoise : public testing::TestWithParam<snr_case> {};

// The noise is what the damaged tape holds beyond the undamaged one; its power
// against the signal's, low-passed or not, is the ratio asked for.
TEST_P(DamageNoise, MeasuredSignalToNoiseRatioIsTheOneAsked)
{
    const snr_case& c = GetParam();
    tape_options clean;
    clean.rate = c.rate;
    clean.wave = c.wave;
    clean.damage.lowpass_hz = c.lowpass_hz;
    clean.seed = 5;
    // Copying clean keeps the seed, wave and low-pass the same, so that the subtraction below
    // leaves the noise and nothing else.
    tape_options noisy = clean;
    noisy.damage.snr_db = c.snr_db;
    std::vector<double> signal = first_channel(clean);
    std::vector<double> noise = difference(first_channel(noisy), signal);
    // Ratio of powers in decibels: at 20 dB the noise has a hundredth of the signal's power. The
    // tolerance of 0.5 dB allows that power to be off by about 12%.
    double measured = 10 * std::log10(mean_square(signal) / mean_square(noise));
    EXPECT_NEAR(measured, c.snr_db, 0.5);
}

INSTANTIATE_TEST_SUITE_P(Ratios, DamageNoise,
                         testing::Values(snr_case{44100, 5, waveform::sine, 0}, snr_case{44100, 8, waveform::square, 0},
                                         snr_case{48000, 14, waveform::sine, 3000},
                                         snr_case{22050, 20, waveform::sine, 0}),
                         testing::PrintToStringParamName());

TEST(DamageNoise, IsSeededAndEachChannelHasItsOwn)
{
    tape_options o;
    o.damage.snr_db = 14;
    o.channels = 2;
    o.seed = 8;
    std::vector<std::vector<double>> a = render_tape_samples(short_tape(), o);
    // The same options and seed must give the same samples to the last bit. Comparing inside
    // EXPECT_TRUE also keeps a failure from printing whole channels.
    EXPECT_TRUE(render_tape_samples(short_tape(), o) == a);
    tape_options other = o;
    other.seed = 9;
    EXPECT_FALSE(render_tape_samples(short_tape(), other)[0] == a[0]);

    tape_options clean = o;
    // An infinite ratio means no noise, so the differences from this rendering are each channel's
    // noise alone.
    clean.damage.snr_db = INFINITY;
    std::vector<std::vector<double>> c = render_tape_samples(short_tape(), clean);
    std::vector<double> n0 = difference(a[0], c[0]), n1 = difference(a[1], c[1]);
    double cross = 0;
    for (std::size_t i = 0; i < n0.size(); ++i)
        cross += n0[i] * n1[i];
    // Normalised by both powers, this is 1 when the channels share one noise. For independent
    // noise it strays from 0 by about 1 / sqrt(N), so the limit of 0.02 needs a good deal more
    // than 2500 samples.
    double correlation = cross / static_cast<double>(n0.size()) / std::sqrt(mean_square(n0) * mean_square(n1));
    EXPECT_LT(std::abs(correlation), 0.02);
}

// The gain is the filtered level over the unfiltered one, as a ratio of amplitudes; the tolerance
// is absolute. Neither is printed in the test's name, so two cases that differ only there would
// clash.
struct corner_case {
    std::uint32_t rate;
    double tone_hz;
    double corner_hz;
    double gain;
    double tolerance;
    friend void PrintTo(const corner_case& c, std::ostream* out)
    {
        *out << c.rate << "Hz_tone" << c.tone_hz << "_corner" << c.corner_hz;
    }
};

class DamageLowpass : public testing::TestWithParam<corner_case> {};

// A steady leader tone through the low-pass keeps this share of its level.
TEST_P(DamageLowpass, GainOfAToneAgainstTheCorner)
{
    const corner_case& c = GetParam();
    tape_options plain;
    plain.rate = c.rate;
    // The leader is a steady tone at the mark frequency, so scaling the mark by tone_hz / mark_hz
    // puts it at tone_hz.
    plain.mark_scale = c.tone_hz / mark_hz;
    tape_options filtered = plain;
    filtered.damage.lowpass_hz = c.corner_hz;
    // A single record with a leader of 1000 ms and no bytes, so that the tone fills the measured
    // stretch.
    std::vector<tape_record> leader_only{{1000, {}}};
    std::vector<double> a = first_channel(plain, leader_only), b = first_channel(filtered, leader_only);
    // The first 100 ms, 4410 samples at 44100 Hz, are left out of both measurements, so the
    // filter's start-up does not count towards the gain.
    std::size_t settled = c.rate / 10;
    double gain = std::sqrt(mean_square({b.begin() + static_cast<std::ptrdiff_t>(settled), b.end()}) /
                            mean_square({a.begin() + static_cast<std::ptrdiff_t>(settled), a.end()}));
    EXPECT_NEAR(gain, c.gain, c.tolerance);
}

// The expected gains are those of a first-order low-pass, 1 / sqrt(1 + (tone / corner)^2). A tone
// at the corner keeps sqrt(0.5) of its level whatever the rate; 5327 Hz against 3000 Hz gives
// 0.49, and 3000 Hz against 12000 Hz gives 0.97. A filter of another order would need new figures
// here.
INSTANTIATE_TEST_SUITE_P(Corners, DamageLowpass,
                         testing::Values(corner_case{44100, 3000, 3000, std::sqrt(0.5), 0.005},
                                         corner_case{96000, 3000, 3000, std::sqrt(0.5), 0.005},
                                         corner_case{48000, 5327, 3000, 0.5, 0.06},
                                         corner_case{44100, 3000, 12000, 0.97, 0.03}),
                         testing::PrintToStringParamName());

// The second channel's zero crossings come 60 us after the first's.
TEST(DamageStereo, SecondChannelComesLateByTheDelay)
{
    tape_options o;
    o.rate = 48000;
    o.channels = 2;
    o.second_channel_delay_us = 60;
    std::vector<std::vector<double>> s = render_tape_samples({{500, {}}}, o);
    ASSERT_EQ(s.size(), 2u);
    ASSERT_EQ(s[1].size(), s[0].size());
    std::vector<double> first, second;
    // 20000 samples at 48000 Hz are about 417 ms, which stays inside the leader of 500 ms, where
    // the crossings are evenly spaced.
    for (std::size_t i = 100; i < 20000; ++i) {
        // Rising crossings, placed between samples by a straight line: values of -0.2 and 0.6 put
        // the crossing 0.2 / 0.8 = 0.25 of a sample after i - 1. With one side strictly negative
        // the divisor cannot be 0, and a sample of exactly 0 is counted once. Whole sample
        // positions would be too coarse, as the tolerance of 0.5 us is only 0.024 of a sample.
        if (s[0][i - 1] < 0 && s[0][i] >= 0)
            first.push_back(static_cast<double>(i - 1) + s[0][i - 1] / (s[0][i - 1] - s[0][i]));
        if (s[1][i - 1] < 0 && s[1][i] >= 0)
            second.push_back(static_cast<double>(i - 1) + s[1][i - 1] / (s[1][i - 1] - s[1][i]));
    }
    ASSERT_GT(first.size(), 100u);
    double lag = 0;
    std::size_t pairs = 0;
    for (double t : first) {
        // Each crossing is paired with the next one in the second channel, which is the right
        // partner only while the delay is shorter than a cycle. Crossings at the end that have no
        // partner are left out of the mean.
        auto later = std::lower_bound(second.begin(), second.end(), t);
        if (later != second.end()) {
            lag += *later - t;
            ++pairs;
        }
    }
    // The mean lag in samples becomes microseconds: 2.88 samples at 48000 Hz are 60 us.
    EXPECT_NEAR(lag / static_cast<double>(pairs) / o.rate * 1e6, 60, 0.5);
}

// Each kind of damage is applied alone to the same records with the same seed, and compared with
// the one undamaged rendering. A new kind should likewise start from a copy of plain, or the
// differences would mix two kinds.
TEST(DamageLevels, ClippingHumDriftDropoutsAndGain)
{
    tape_options plain;
    plain.seed = 4;
    std::vector<tape_record> records = generated_records(1, 3);
    // A leader of 3 s makes the first second a steady tone, over which the 50 Hz and 6000 Hz
    // components are measured.
    records[0].leader_ms = 3000;
    std::vector<double> clean = first_channel(plain, records);

    tape_options clipped = plain;
    clipped.damage.clip = 1.0 / 3;
    std::vector<double> c = first_channel(clipped, records);
    // The clip level is a share of the tone's peak, not of full scale: a third of 0.8 is about
    // 0.267, on both sides.
    EXPECT_DOUBLE_EQ(*std::max_element(c.begin(), c.end()), 0.8 / 3);
    EXPECT_DOUBLE_EQ(*std::min_element(c.begin(), c.end()), -0.8 / 3);

    tape_options hum = plain;
    hum.damage.hum = 0.5;
    // One second holds exactly 50 cycles of the hum. The check on the undamaged tape that follows
    // shows that the leader adds next to nothing at 50 Hz, so the amplitude found is the hum's.
    EXPECT_NEAR(amplitude_at(first_channel(hum, records), 50, 44100, 0, 44100), 0.5, 0.005);
    EXPECT_LT(amplitude_at(clean, 50, 44100, 0, 44100), 0.005);

    tape_options drift = plain;
    drift.damage.dc_drift = 0.1;
    std::vector<double> d = difference(first_channel(drift, records), clean);
    // The drift swings once in 5 s, so its crest comes a quarter of the way through, at 1.25 s,
    // and its trough at 3.75 s. The tape has to last beyond the second point.
    EXPECT_NEAR(d[static_cast<std::size_t>(1.25 * 44100)], 0.1, 1e-4);  // the drift's crest
    EXPECT_NEAR(d[static_cast<std::size_t>(3.75 * 44100)], -0.1, 1e-4);

    // Dropouts of 5 ms about every 200 ms: the level falls to a tenth (or to nothing) for about 2.4% of the time.
    for (double level : {0.1, 0.0}) {
        tape_options dropouts = plain;
        dropouts.damage.dropout_ms = 5;
        dropouts.damage.dropout_every_ms = 200;
        dropouts.damage.dropout_level = level;
        std::vector<double> o = first_channel(dropouts, records);
        std::size_t dropped = 0, looked_at = 0;
        for (std::size_t i = 0; i < clean.size(); ++i) {
            // Near a zero crossing the dropped and the untouched value are almost equal and could
            // not be told apart, so small samples are passed over.
            if (std::abs(clean[i]) < 0.1)
                continue;
            ++looked_at;
            // A sample is either at the dropout level or exactly as it was; there is no ramp
            // between the two, and anything else fails with its index.
            if (std::abs(o[i] - level * clean[i]) < 1e-12)
                ++dropped;
            else
                EXPECT_EQ(o[i], clean[i]) << i;
        }
        // The spacing counts from the end of one dropout to the start of the next, so 5 ms are
        // lost in each 205 ms. The tolerance is wide because a tape this short holds few dropouts.
        EXPECT_NEAR(static_cast<double>(dropped) / looked_at, 5.0 / 205, 0.012) << level;
    }

    tape_options whistle = plain;
    whistle.damage.tone = 0.3;
    whistle.damage.tone_hz = 6000;
    std::vector<double> w = difference(first_channel(whistle, records), clean);
    EXPECT_NEAR(amplitude_at(w, 6000, 44100, 0, 44100), 0.3, 1e-6);
    // At 44100 Hz a 6000 Hz tone runs through 147 different phases, one of which comes within
    // 1/294 of a cycle of the crest, so the largest sample nearly reaches the amplitude.
    EXPECT_NEAR(*std::max_element(w.begin(), w.end()), 0.3, 1e-3);

    // Clicks of 0.5 about every 100 ms: each a jump to the full level that dies away within a millisecond.
    tape_options clicks = plain;
    clicks.damage.click_level = 0.5;
    clicks.damage.click_every_ms = 100;
    std::vector<double> k = difference(first_channel(clicks, records), clean);
    std::size_t jumps = 0, loud = 0;
    for (std::size_t i = 1; i < k.size(); ++i) {
        // A jump is a sample at the full click level, of either sign, whose predecessor was still
        // below 0.45. The second condition counts a click once, at its onset, and not again while
        // it dies away.
        jumps += std::abs(std::abs(k[i]) - 0.5) < 1e-9 && std::abs(k[i - 1]) < 0.45;
        loud += std::abs(k[i]) > 0.01;
    }
    const double seconds = static_cast<double>(k.size()) / 44100;
    // A click about every 100 ms makes 10 a second; the margin allows for uneven spacing.
    EXPECT_NEAR(jumps / seconds, 10, 2.5);
    // Loud samples per click: fewer than 44.1, which is one millisecond, for the fall from 0.5 to
    // below 0.01.
    EXPECT_LT(static_cast<double>(loud) / static_cast<double>(jumps), 0.001 * 44100);

    // 2% of full scale in 8 bits: the tone spans a few steps either side of 128.
    tape_options faint = plain;
    faint.bits = 8;
    // The tone's peak of 0.8 times 0.025 is 0.02; times 127 steps that is 2.54, which rounds to 3
    // either side of the middle value 128.
    faint.damage.gain = 0.025;
    std::string wav = render_tape_wav(records, faint);
    std::uint32_t length = 0;
    // The data chunk's length stands in bytes 40 to 43 of the plain 44-byte header, lowest byte
    // first, so the loop starts at the highest. The cast keeps bytes of 128 and above from being
    // sign-extended.
    for (int i = 3; i >= 0; --i)
        length = length << 8 | static_cast<std::uint8_t>(wav[40 + i]);
    // Chunks of odd length are padded to an even one, and a fill byte of 0 would pass for the
    // lowest sample.
    std::string samples = wav.substr(44, length);  // without the fill byte
    // 8-bit WAV samples are unsigned, but char may be signed; compared as they are, 128 would then
    // rank below 127.
    auto [low, high] = std::minmax_element(samples.begin(), samples.end(),
                                           [](char a, char b) { return static_cast<std::uint8_t>(a) < static_cast<std::uint8_t>(b); });
    EXPECT_EQ(static_cast<std::uint8_t>(*high), 128 + 3);
    EXPECT_EQ(static_cast<std::uint8_t>(*low), 128 - 3);
}

// Sounds that hold no tape: seeded, within full scale, the noise at its level
// and the music bright enough to reach the tape's tone band.
TEST(OtherSounds, AreSeededAndAtTheirLevels)
{
    std::vector<double> music = synthetic_music(44100, 20, 3);
    EXPECT_EQ(music, synthetic_music(44100, 20, 3));
    EXPECT_NE(music, synthetic_music(44100, 20, 4));
    ASSERT_EQ(music.size(), 20u * 44100);
    double peak = 0;
    for (double s : music)
        peak = std::max(peak, std::abs(s));
    EXPECT_GT(peak, 0.3);
    // The margin covers rounding when the music is scaled down to a peak of exactly 0.85.
    EXPECT_LE(peak, 0.85 + 1e-12);
    // The second difference passes mostly what lies above a few kHz.
    double high = 0;
    // At 44100 Hz this difference leaves a 1 kHz tone about 0.02 of its amplitude but a 6 kHz tone
    // about 0.69, so the sum is mainly a measure of the treble.
    for (std::size_t i = 2; i < music.size(); ++i)
        high += std::pow(music[i] - 2 * music[i - 1] + music[i - 2], 2);
    EXPECT_GT(high / static_cast<double>(music.size()), 1e-4);

    std::vector<double> noise = white_noise(22050, 10, 0.1, 5);
    EXPECT_EQ(noise.size(), 220500u);
    EXPECT_NEAR(std::sqrt(mean_square(noise)), 0.1, 0.001);
    EXPECT_EQ(noise, white_noise(22050, 10, 0.1, 5));
}

TEST(DamageOptions, OutOfRangeAreRefused)
{
    // Each entry departs from the defaults in one respect, so a refusal can have no other cause.
    // The count must match the entries set below: one left at its defaults would be accepted and
    // fail the test.
    std::vector<tape_options> bad(12);
    bad[0].damage.snr_db = NAN;
    bad[1].damage.hum = -0.1;
    bad[2].damage.lowpass_hz = 30000;
    bad[3].damage.clip = 1.5;
    // Both values are needed here: the dropout is longer than the spacing asked for.
    bad[4].damage.dropout_ms = 10;
    bad[4].damage.dropout_every_ms = 5;
    bad[5].damage.gain = 0;
    bad[6].channels = 3;
    bad[7].second_channel_delay_us = -1;
    bad[8].trailer_ms = 70000;
    bad[9].damage.dropout_level = 1.5;
    bad[10].damage.tone = 0.5;
    // The frequency lies above half the default rate of 44100 Hz; the level is set as well so that
    // the tone is in use.
    bad[10].damage.tone_hz = 30000;
    bad[11].damage.click_every_ms = 0;
    for (const tape_options& o : bad) {
        EXPECT_NE(tape_options_error(o), nullptr);
        EXPECT_THROW(render_tape_samples({}, o), std::invalid_argument);
    }
}

// One recording form, with the container and sample type libsndfile should report for it.
struct format_case {
    std::uint32_t rate;
    unsigned channels;
    std::uint16_t bits;
    bool extensible;
    int sndfile_format;
    double step;  // the largest rounding error of the form
    friend void PrintTo(const format_case& c, std::ostream* out)
    {
        *out << c.rate << "Hz_" << c.channels << "ch_" << c.bits << "bit" << (c.extensible ? "_extensible" : "");
    }
};

class RecordingForms : public testing::TestWithParam<format_case> {};

// libsndfile reads back the form, the rate, the channels and, within the
// rounding of the form, every sample that was rendered.
TEST_P(RecordingForms, ReadBackByLibsndfile)
{
    const format_case& c = GetParam();
    tape_options o;
    o.rate = c.rate;
    o.channels = c.channels;
    o.bits = c.bits;
    o.extensible = c.extensible;
    o.second_channel_delay_us = 60;
    o.damage.snr_db = 20;
    o.amplitude = 0.5;
    std::vector<std::vector<double>> rendered = render_tape_samples(short_tape(), o);
    temp_dir dir;
    write_tape_wav(dir / "tape.wav", short_tape(), o);

    // libsndfile expects the format field to be 0 when a file is opened for reading, hence the
    // empty braces.
    SF_INFO info{};
    SNDFILE* file = sf_open((dir / "tape.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.format, c.sndfile_format);
    EXPECT_EQ(info.samplerate, static_cast<int>(c.rate));
    // This check and the next stop the test on a mismatch, because the buffer size and the
    // indexing below rely on both numbers.
    ASSERT_EQ(info.channels, static_cast<int>(c.channels));
    ASSERT_EQ(static_cast<std::size_t>(info.frames), rendered[0].size());
    std::vector<double> frames(static_cast<std::size_t>(info.frames) * c.channels);
    EXPECT_EQ(sf_readf_double(file, frames.data(), info.frames), info.frames);
    sf_close(file);
    double largest = 0;
    // The frames are interleaved, so channel ch of frame i is at i * channels + ch. Rendered
    // samples may pass full scale while the file cannot, so they are clamped before comparing.
    for (std::size_t i = 0; i < rendered[0].size(); ++i)
        for (unsigned ch = 0; ch < c.channels; ++ch)
            largest = std::max(largest, std::abs(frames[i * c.channels + ch] - std::clamp(rendered[ch][i], -1.0, 1.0)));
    // Half a step of rounding, and up to a step more: libsndfile writes at
    // 2^(bits-1) - 1 to full scale but reads back at 2^(bits-1).
    EXPECT_LE(largest, 1.5 * c.step);
}

// For whole-number forms the step is 1 / (2^(bits-1) - 1), as in 1 / 32767 for 16 bits. A 32-bit
// float rounds a value below 1 by at most about 3e-8, well within 1e-7.
INSTANTIATE_TEST_SUITE_P(
    Forms, RecordingForms,
    testing::Values(format_case{48000, 2, 16, false, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1 / 32767.0},
                    format_case{96000, 1, 24, false, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1 / 8388607.0},
                    format_case{44100, 1, 32, false, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1e-7},
                    format_case{48000, 2, 24, true, SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 1 / 8388607.0},
                    format_case{22050, 1, 16, true, SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 1 / 32767.0},
                    format_case{8000, 2, 8, false, SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1 / 127.0}),
    testing::PrintToStringParamName());

// The program and the library are given the same settings, once as arguments and once as options,
// and must write identical files. A changed value has to be changed in both places.
TEST(TapesynthProgram, NewDamageAndFormsGiveWhatTheLibraryWrites)
{
    temp_dir dir;
    program_result r = run_program(TAPESYNTH_PATH,
        {"--generate", "2", "--rate", "48000", "--bits", "24", "--channels", "2", "--delay-us", "60", "--extensible",
         "--square", "--mark-scale", "1.05", "--space-scale", "0.95", "--baud-scale", "1.02", "--wow", "0.03,0.5",
         "--flutter", "0.005,12", "--trailer", "100", "--snr", "14", "--hum", "0.1", "--dc-drift", "0.05",
         "--lowpass", "3000", "--clip", "0.5", "--dropouts", "2,300", "--gain", "0.9", "--tone", "6500,0.7",
         "--clicks", "0.3,200", "--leader", "40", "--seed", "6", dir / "out.wav"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    tape_options o;
    o.rate = 48000;
    o.bits = 24;
    o.channels = 2;
    o.second_channel_delay_us = 60;
    o.extensible = true;
    o.wave = waveform::square;
    o.mark_scale = 1.05;
    o.space_scale = 0.95;
    o.baud_scale = 1.02;
    o.wow = {0.03, 0.5};
    o.flutter = {0.005, 12};
    o.trailer_ms = 100;
    // These values go by position: ratio, hum, drift, low-pass, clip, dropout length and spacing,
    // gain. A member inserted among them would shift the rest without an error.
    o.damage = {14, 0.1, 0.05, 3000, 0.5, 2, 300, 0.9};
    // The program takes the tone as frequency, then level, but the clicks as level, then spacing.
    o.damage.tone = 0.7;
    o.damage.tone_hz = 6500;
    o.damage.click_level = 0.3;
    o.damage.click_every_ms = 200;
    o.seed = 6;
    // The seed given to the program also picks its generated records, so 6 appears here as well as
    // in the options.
    std::vector<tape_record> records = generated_records(2, 6);
    for (tape_record& record : records)
        record.leader_ms = 40;
    write_tape_wav(dir / "library.wav", records, o);
    EXPECT_TRUE(read_file(dir / "out.wav") == read_file(dir / "library.wav"));

    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--wow", "0.03"}, {"--channels", "3"}, {"--bits", "20"}, {"--dropouts", "2,x"}, {"--snr", "NaN"},
             {"--lowpass", "30000"}, {"--tone", "30000,1"}, {"--clicks", "2,100"}, {"--leader", "70000"}}) {
        std::vector<std::string> with_output = args;
        // The rest of the command line is valid, so the refusal is due to the arguments under
        // test. It must come before the output file is created.
        with_output.insert(with_output.end(), {"--generate", "1", dir / "a.wav"});
        program_result bad = run_program(TAPESYNTH_PATH, with_output);
        EXPECT_EQ(bad.exit_code, 2) << testing::PrintToString(args);
        EXPECT_NE(bad.err.find("usage: tapesynth"), std::string::npos) << bad.err;
        EXPECT_FALSE(file_exists(dir / "a.wav"));
    }
}

TEST(TapesynthProgram, HelpPrintsTheUsageAndSucceeds)
{
    program_result r = run_program(TAPESYNTH_PATH, {"--help"});
    EXPECT_EQ(r.exit_code, 0);
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // output begins with the usage. Help goes to standard output, the usage after an error to
    // standard error.
    EXPECT_EQ(r.out.rfind("usage: tapesynth", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
}

}  // namespace
