// The tape renderer measured on its own samples: tones, phase, timing, tone
// runs, block sizes, how the tape moves, and the chunks that make no sound.
#include "tape_renderer.h"
#include "tone_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

struct chunk {
    std::string type;
    std::uint16_t aux;
    bytes payload;
};

struct rendering {
    std::vector<double> samples;
    tape_timeline timeline;
};

rendering render(const render_settings& settings, const std::vector<chunk>& chunks, std::size_t block_size = 4096,
                 bool end_tape = false)
{
    rendering out;
    tape_renderer renderer(settings, &out.timeline);
    std::vector<double> block(block_size);
    auto drain = [&] {
        for (std::size_t n; (n = renderer.render(block)) > 0;)
            out.samples.insert(out.samples.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
    };
    for (const chunk& c : chunks) {
        renderer.start_chunk(c.type, c.aux, c.payload);
        drain();
    }
    if (end_tape) {
        renderer.end_tape();
        drain();
    }
    EXPECT_EQ(renderer.samples_rendered(), out.samples.size());
    return out;
}

// The durations of an "fsk " chunk, in tenths of a millisecond.
bytes durations(const std::vector<std::uint16_t>& tenths)
{
    bytes payload;
    for (std::uint16_t t : tenths) {
        payload.push_back(static_cast<std::uint8_t>(t & 0xFF));
        payload.push_back(static_cast<std::uint8_t>(t >> 8));
    }
    return payload;
}

double frequency_of(const std::vector<double>& s, std::size_t from, std::size_t to, std::uint32_t rate)
{
    std::vector<double> at = zero_crossings(s, from, to, false);
    if (at.size() < 2)
        return 0;
    return static_cast<double>(at.size() - 1) * rate / (at.back() - at.front());
}

std::size_t samples_of_ms(double ms, std::uint32_t rate)
{
    return static_cast<std::size_t>(ms * rate / 1000);
}

const char* name_of(waveform wave)
{
    switch (wave) {
    case waveform::sine:
        return "sine";
    case waveform::square:
        return "square";
    case waveform::band_limited_square:
        return "bandlimited";
    }
    return "";
}

// The amplitude of the component at hz in samples [from, to), through a Hann
// window, whose side lobes keep a strong tone from showing a few hundred Hz off.
double amplitude_at(const std::vector<double>& s, std::size_t from, std::size_t to, double hz, std::uint32_t rate)
{
    double re = 0, im = 0, weights = 0;
    for (std::size_t i = from; i < to; ++i) {
        double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i - from) / static_cast<double>(to - from));
        double angle = 2 * std::numbers::pi * hz * static_cast<double>(i) / rate;
        re += w * s[i] * std::cos(angle);
        im += w * s[i] * std::sin(angle);
        weights += w;
    }
    return 2 * std::hypot(re, im) / weights;
}

// ---- tones ----

struct tone_case {
    std::uint32_t rate;
    waveform wave;
    double speed, mark_scale, space_scale;
    friend void PrintTo(const tone_case& c, std::ostream* out)
    {
        *out << c.rate << "Hz_" << name_of(c.wave) << "_speed"
             << std::lround(c.speed * 100) << "_mark" << std::lround(c.mark_scale * 100) << "_space"
             << std::lround(c.space_scale * 100);
    }
};

class RendererTones : public testing::TestWithParam<tone_case> {};

// The leader carries the mark tone and a run of 0 bits the space tone, each
// scaled by the speed and by its own factor; no sample jumps further than the
// fastest tone moves in one sample, so the phase runs on across every bit.
TEST_P(RendererTones, FrequenciesByZeroCrossingsAndNoPhaseJump)
{
    const tone_case& c = GetParam();
    render_settings s;
    s.rate = c.rate;
    s.wave = c.wave;
    s.speed = c.speed;
    s.mark_scale = c.mark_scale;
    s.space_scale = c.space_scale;
    bytes payload(40);
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<std::uint8_t>(i < 4 ? 0x00 : i * 37 + 11);
    rendering r = render(s, {{"data", 200, payload}});
    ASSERT_EQ(r.timeline.records.size(), 1u);
    std::size_t start = r.timeline.records[0].start_sample;
    double mark = mark_hz * c.speed * c.mark_scale;
    double space = space_hz * c.speed * c.space_scale;
    std::size_t nine_bits = static_cast<std::size_t>(9 * c.rate / (nominal_baud * c.speed));

    EXPECT_NEAR(frequency_of(r.samples, samples_of_ms(10, c.rate), start - 5, c.rate), mark, mark * 0.002);
    EXPECT_NEAR(frequency_of(r.samples, start + 2, start + nine_bits - 2, c.rate), space, space * 0.01);

    if (c.wave == waveform::sine) {
        double largest_step = 0;
        for (std::size_t i = 1; i < r.samples.size(); ++i)
            largest_step = std::max(largest_step, std::abs(r.samples[i] - r.samples[i - 1]));
        double fastest = std::max(mark, space);
        EXPECT_LE(largest_step, 2 * s.amplitude * std::sin(std::numbers::pi * fastest / c.rate) + 1e-9);
    } else if (c.wave == waveform::square) {
        EXPECT_TRUE(std::all_of(r.samples.begin(), r.samples.end(),
                                [&](double v) { return v == s.amplitude || v == -s.amplitude; }));
    } else {
        auto [low, high] = std::minmax_element(r.samples.begin(), r.samples.end());
        EXPECT_LE(*high, s.amplitude);
        EXPECT_GE(*high, 0.98 * s.amplitude);
        EXPECT_GE(*low, -s.amplitude);
        EXPECT_LE(*low, -0.98 * s.amplitude);
    }
}

INSTANTIATE_TEST_SUITE_P(RatesWavesAndScales, RendererTones,
                         testing::Values(tone_case{44100, waveform::sine, 1, 1, 1},
                                         tone_case{22050, waveform::sine, 1, 1, 1},
                                         tone_case{48000, waveform::square, 1, 1, 1},
                                         tone_case{96000, waveform::sine, 0.9, 1.1, 0.92},
                                         tone_case{192000, waveform::square, 1.15, 0.9, 1.08},
                                         tone_case{44100, waveform::sine, 1.04, 1.02, 0.97},
                                         tone_case{44100, waveform::band_limited_square, 1, 1, 1},
                                         tone_case{96000, waveform::band_limited_square, 0.9, 1.1, 0.92}),
                         testing::PrintToStringParamName());

// ---- band-limited square waves ----

struct harmonics_case {
    std::uint32_t rate;
    waveform wave;
    bool space;            // the space tone, else the mark tone
    double flutter_depth;  // at 1 Hz
    friend void PrintTo(const harmonics_case& c, std::ostream* out)
    {
        *out << c.rate << "Hz_" << name_of(c.wave) << (c.space ? "_space" : "_mark") << "_flutter"
             << std::lround(c.flutter_depth * 100);
    }
};

class RendererHarmonics : public testing::TestWithParam<harmonics_case> {};

// A square wave's odd harmonic k has 1/k of the fundamental's amplitude. Of a
// band-limited one, those below half the rate are there, and nothing shows
// where those above it would fold back; a plain square wave shows them there.
// A fluttering tape leaves out a harmonic that its fastest moments would lift
// past half the rate, also while it runs slow (measured where it is slowest).
TEST_P(RendererHarmonics, OddHarmonicsBelowHalfTheRateAndNoneFoldedBack)
{
    const harmonics_case& c = GetParam();
    render_settings s;
    s.rate = c.rate;
    s.wave = c.wave;
    s.flutter = {c.flutter_depth, 1};
    rendering r = c.space ? render(s, {{"fsk ", 0, durations({10000})}}) : render(s, {{"data", 1000, {}}});
    double nominal = c.space ? space_hz : mark_hz;
    double hz = nominal * (1 - c.flutter_depth);
    double half_window_ms = c.flutter_depth > 0 ? 10 : 100;  // short where the pitch changes
    double centre_ms = c.flutter_depth > 0 ? 750 : 500;
    std::size_t from = samples_of_ms(centre_ms - half_window_ms, c.rate);
    std::size_t to = samples_of_ms(centre_ms + half_window_ms, c.rate);
    double fundamental = amplitude_at(r.samples, from, to, hz, c.rate);
    EXPECT_GT(fundamental, 0.7 * s.amplitude);
    for (unsigned k = 3; k <= 9; k += 2) {
        SCOPED_TRACE("harmonic " + std::to_string(k));
        bool kept = k * nominal * (1 + c.flutter_depth) < c.rate / 2.0;
        double folded = std::abs(k * hz - c.rate * std::round(k * hz / c.rate));
        double found = amplitude_at(r.samples, from, to, folded, c.rate) / fundamental;
        if (c.wave == waveform::square)
            EXPECT_GT(found, 0.5 / k);
        else if (kept)
            EXPECT_NEAR(found, 1.0 / k, 0.1 / k);
        else
            EXPECT_LT(found, 1e-3);
    }
}

INSTANTIATE_TEST_SUITE_P(RatesTonesAndWaves, RendererHarmonics,
                         testing::Values(harmonics_case{22050, waveform::band_limited_square, false, 0},
                                         harmonics_case{22050, waveform::band_limited_square, true, 0},
                                         harmonics_case{44100, waveform::band_limited_square, false, 0},
                                         harmonics_case{44100, waveform::band_limited_square, true, 0},
                                         harmonics_case{48000, waveform::band_limited_square, true, 0},
                                         harmonics_case{96000, waveform::band_limited_square, false, 0},
                                         harmonics_case{44100, waveform::band_limited_square, true, 0.15},
                                         harmonics_case{22050, waveform::square, false, 0}),
                         testing::PrintToStringParamName());

// ---- timing ----

// A factor as a fraction, so that expected sample numbers come out exact.
struct fraction {
    std::uint64_t num, den;
    double value() const { return static_cast<double>(num) / den; }
};

struct timing_case {
    std::uint32_t rate;
    std::uint16_t baud;
    fraction speed, baud_scale;
    friend void PrintTo(const timing_case& c, std::ostream* out)
    {
        *out << c.rate << "Hz_" << c.baud << "baud_speed" << std::lround(c.speed.value() * 100) << "_baudscale"
             << std::lround(c.baud_scale.value() * 100);
    }
};

class RendererTiming : public testing::TestWithParam<timing_case> {};

// Every record starts where the leaders and the bits before it end, reckoned
// exactly from the start of the tape: leaders scale with the speed, bits with
// the speed and the bit rate's own factor, and a "baud" chunk sets the bit
// rate of what follows it.
TEST_P(RendererTiming, RecordsStartWhereLeadersAndBitsEndExactly)
{
    const timing_case& c = GetParam();
    render_settings s;
    s.rate = c.rate;
    s.speed = c.speed.value();
    s.baud_scale = c.baud_scale.value();
    std::vector<chunk> chunks{{"baud", c.baud, {}}};
    for (std::uint16_t k = 0; k < 12; ++k)
        chunks.push_back({"data", static_cast<std::uint16_t>(50 + 113 * k), bytes(3 + 17 * k, 0xA5)});
    rendering r = render(s, chunks);
    ASSERT_EQ(r.timeline.records.size(), 12u);

    // Samples = seconds * rate / speed, seconds = ms / 1000 + bits / (baud * baud_scale).
    auto first_sample = [&](std::uint64_t ms, std::uint64_t bits) {
        std::uint64_t num = (ms * c.baud * c.baud_scale.num + 1000 * bits * c.baud_scale.den) * c.rate * c.speed.den;
        std::uint64_t den = 1000ull * c.baud * c.baud_scale.num * c.speed.num;
        return (num + den - 1) / den;
    };
    std::uint64_t ms = 0, bits = 0;
    for (std::size_t k = 0; k < 12; ++k) {
        ms += chunks[k + 1].aux;
        EXPECT_EQ(r.timeline.records[k].start_sample, first_sample(ms, bits)) << "record " << k;
        bits += 10 * chunks[k + 1].payload.size();
    }
    EXPECT_EQ(r.samples.size(), first_sample(ms, bits));
}

INSTANTIATE_TEST_SUITE_P(RatesBaudsAndSpeeds, RendererTiming,
                         testing::Values(timing_case{44100, 600, {1, 1}, {1, 1}},
                                         timing_case{48000, 600, {1, 1}, {1, 1}},
                                         timing_case{96000, 1200, {17, 20}, {1, 1}},
                                         timing_case{22050, 300, {24, 25}, {1, 1}},
                                         timing_case{192000, 750, {23, 20}, {9, 10}},
                                         timing_case{44100, 600, {1, 1}, {11, 10}}),
                         testing::PrintToStringParamName());

TEST(RendererTiming, BaudChunkActsOnTheChunksAfterItAndZeroIsPassedOver)
{
    render_settings s;
    s.rate = 48000;
    tape_renderer renderer(s);
    EXPECT_EQ(renderer.baud(), 600u);
    EXPECT_EQ(renderer.start_chunk("baud", 1200, {}), chunk_kind::baud);
    EXPECT_EQ(renderer.baud(), 1200u);
    renderer.start_chunk("baud", 0, {});
    EXPECT_EQ(renderer.baud(), 1200u);

    // 100 bytes at 600 baud, then at 1200 baud: 1000 bits of 80 and of 40 samples.
    rendering r = render(s, {{"data", 0, bytes(100, 0)}, {"baud", 1200, {}}, {"data", 0, bytes(100, 0)}});
    ASSERT_EQ(r.timeline.records.size(), 2u);
    EXPECT_EQ(r.timeline.records[1].start_sample, 80000u);
    EXPECT_EQ(r.samples.size(), 80000u + 40000u);
}

TEST(RendererTiming, GapLeaderCapAndClosingSilence)
{
    render_settings s;
    s.rate = 44100;
    s.gap_ms = 300;
    s.leader_cap_ms = 1000;
    rendering r = render(s, {{"data", 5000, bytes{0x00}}, {"data", 400, bytes{0xFF}}}, 4096, true);
    ASSERT_EQ(r.timeline.records.size(), 2u);
    std::size_t gap = samples_of_ms(300, s.rate);
    EXPECT_TRUE(std::all_of(r.samples.begin(), r.samples.begin() + static_cast<std::ptrdiff_t>(gap),
                            [](double v) { return v == 0; }));
    EXPECT_NE(r.samples[gap + 1], 0);
    // The cap shortens the first leader; the gap comes before the first record only.
    EXPECT_EQ(r.timeline.records[0].start_sample, samples_of_ms(1300, s.rate));
    EXPECT_EQ(r.timeline.records[0].mark_before, samples_of_ms(1000, s.rate));
    std::size_t second = samples_of_ms(1700, s.rate) + 10 * s.rate / 600;
    EXPECT_EQ(r.timeline.records[1].start_sample, second);
    std::size_t end_of_bits = second + 10 * s.rate / 600;
    ASSERT_EQ(r.samples.size(), end_of_bits + samples_of_ms(closing_silence_ms, s.rate));
    EXPECT_TRUE(std::all_of(r.samples.begin() + static_cast<std::ptrdiff_t>(end_of_bits), r.samples.end(),
                            [](double v) { return v == 0; }));
}

// ---- fsk chunks ----

struct run_case {
    std::uint32_t rate;
    waveform wave;
    friend void PrintTo(const run_case& c, std::ostream* out)
    {
        *out << c.rate << "Hz_" << name_of(c.wave);
    }
};

class RendererFskRuns : public testing::TestWithParam<run_case> {};

// The tone runs measured back by zero crossings equal the chunk's durations within one period
// of their tone; the timeline gives each run's exact samples.
TEST_P(RendererFskRuns, MeasuredRunsEqualTheDurations)
{
    const run_case& c = GetParam();
    render_settings s;
    s.rate = c.rate;
    s.wave = c.wave;
    const std::vector<std::uint16_t> tenths{50, 17, 83, 30, 200, 12, 64, 41, 25};  // space first, space last
    rendering r = render(s, {{"fsk ", 100, durations(tenths)}, {"fsk ", 50, {}}});
    ASSERT_EQ(r.timeline.runs.size(), tenths.size());
    EXPECT_TRUE(r.timeline.records.empty());

    std::vector<measured_run> runs = measure_tone_runs(r.samples, c.rate);
    // The leader, the runs of the chunk, the next chunk's leader.
    ASSERT_EQ(runs.size(), tenths.size() + 2);
    std::uint64_t sum = 0;
    for (std::size_t k = 0; k < tenths.size(); ++k) {
        const measured_run& measured = runs[k + 1];
        bool mark = k % 2 == 1;
        EXPECT_EQ(measured.mark, mark) << "run " << k;
        double period = c.rate / (mark ? mark_hz : space_hz);
        EXPECT_NEAR(measured.end - measured.start, tenths[k] * c.rate / 10000.0, period) << "run " << k;

        std::uint64_t start = (1000 + sum) * c.rate;  // after the leader of 1000 tenths
        sum += tenths[k];
        std::uint64_t end = (1000 + sum) * c.rate;
        EXPECT_EQ(r.timeline.runs[k].start_sample, (start + 9999) / 10000) << "run " << k;
        EXPECT_EQ(r.timeline.runs[k].end_sample, (end + 9999) / 10000) << "run " << k;
        EXPECT_EQ(r.timeline.runs[k].mark, mark) << "run " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(RatesAndWaves, RendererFskRuns,
                         testing::Values(run_case{44100, waveform::sine}, run_case{44100, waveform::square},
                                         run_case{96000, waveform::sine}, run_case{48000, waveform::square}),
                         testing::PrintToStringParamName());

TEST(RendererFskRuns, OddTrailingByteIsPassedOver)
{
    render_settings s;
    bytes payload = durations({30, 40});
    payload.push_back(0x7F);
    rendering r = render(s, {{"fsk ", 10, payload}});
    ASSERT_EQ(r.timeline.runs.size(), 2u);
    EXPECT_EQ(r.samples.size(), (170 * 44100 + 9999) / 10000u);  // a leader of 10 ms and 7 ms of runs
}

// ---- chunks without sound ----

TEST(RendererChunks, DescriptionAndUnknownChunksMakeNoSound)
{
    render_settings s;
    tape_renderer renderer(s);
    std::vector<double> block(100);
    struct kind_case {
        const char* type;
        chunk_kind kind;
    };
    for (const kind_case& k : {kind_case{"FUJI", chunk_kind::description}, kind_case{"pwm ", chunk_kind::unknown},
                               kind_case{"fuji", chunk_kind::unknown}, kind_case{"dat", chunk_kind::unknown},
                               kind_case{"fsk", chunk_kind::unknown}}) {
        EXPECT_EQ(renderer.start_chunk(k.type, 500, bytes(10, 0x55)), k.kind) << k.type;
        EXPECT_EQ(renderer.render(block), 0u) << k.type;
    }
    EXPECT_EQ(kind_of_chunk("data"), chunk_kind::data);
    EXPECT_EQ(kind_of_chunk("fsk "), chunk_kind::fsk);
    EXPECT_EQ(renderer.samples_rendered(), 0u);
}

// ---- blocks and objects ----

// A tape with every kind of chunk and a moving tape.
std::vector<chunk> mixed_tape()
{
    return {{"FUJI", 0, bytes{'T'}},     {"data", 120, bytes{0x55, 0x55, 0xFC, 0x01, 0x80}},
            {"baud", 900, {}},            {"fsk ", 30, durations({20, 7, 33})},
            {"pwm ", 5, bytes(4, 1)},     {"data", 0, {}},
            {"data", 77, bytes(20, 0x3C)}};
}

render_settings moving_tape()
{
    render_settings s;
    s.rate = 48000;
    s.gap_ms = 20;
    s.speed = 0.97;
    s.wow = {0.03, 0.5};
    s.flutter = {0.005, 12};
    s.start_offset = 2.88;
    return s;
}

TEST(RendererBlocks, SamplesAndTimelineDoNotDependOnTheBlockSize)
{
    rendering whole = render(moving_tape(), mixed_tape(), 1 << 20, true);
    for (std::size_t block : {1u, 7u, 4096u}) {
        rendering r = render(moving_tape(), mixed_tape(), block, true);
        EXPECT_TRUE(r.samples == whole.samples) << "block " << block;
        ASSERT_EQ(r.timeline.records.size(), whole.timeline.records.size());
        for (std::size_t k = 0; k < r.timeline.records.size(); ++k) {
            EXPECT_EQ(r.timeline.records[k].start_sample, whole.timeline.records[k].start_sample);
            EXPECT_EQ(r.timeline.records[k].mark_before, whole.timeline.records[k].mark_before);
        }
        ASSERT_EQ(r.timeline.runs.size(), whole.timeline.runs.size());
        for (std::size_t k = 0; k < r.timeline.runs.size(); ++k)
            EXPECT_EQ(r.timeline.runs[k].end_sample, whole.timeline.runs[k].end_sample);
    }
}

TEST(RendererBlocks, TwoRenderersSideBySideEachGiveTheirOwnTape)
{
    render_settings plain;
    rendering a_alone = render(plain, mixed_tape());
    rendering b_alone = render(moving_tape(), mixed_tape());

    tape_renderer a(plain), b(moving_tape());
    std::vector<double> a_samples, b_samples, block(333);
    for (const chunk& c : mixed_tape()) {
        a.start_chunk(c.type, c.aux, c.payload);
        b.start_chunk(c.type, c.aux, c.payload);
        for (bool more = true; more;) {
            std::size_t na = a.render(block);
            a_samples.insert(a_samples.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(na));
            std::size_t nb = b.render(block);
            b_samples.insert(b_samples.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(nb));
            more = na > 0 || nb > 0;
        }
    }
    EXPECT_TRUE(a_samples == a_alone.samples);
    EXPECT_TRUE(b_samples == b_alone.samples);
}

// ---- a moving tape ----

// Wow runs the tape fast, then slow: the leader's tone follows the swing, and
// after whole swings the tape is back where a steady one would be.
TEST(RendererMotion, WowSwingsTheToneAndComesBackToNominal)
{
    render_settings s;
    s.rate = 44100;
    s.wow = {0.05, 0.5};
    rendering r = render(s, {{"data", 4000, bytes{0x00}}});
    ASSERT_EQ(r.timeline.records.size(), 1u);
    EXPECT_NEAR(static_cast<double>(r.timeline.records[0].start_sample), 4 * 44100.0, 1.0);
    auto tone_around = [&](double seconds) {
        std::size_t at = static_cast<std::size_t>(seconds * s.rate);
        return frequency_of(r.samples, at - 200, at + 200, s.rate);
    };
    EXPECT_NEAR(tone_around(0.5), mark_hz * 1.05, mark_hz * 0.002);  // fastest
    EXPECT_NEAR(tone_around(1.5), mark_hz * 0.95, mark_hz * 0.002);  // slowest
    EXPECT_NEAR(tone_around(1.0), mark_hz, mark_hz * 0.002);

    s.flutter = {0.01, 12};
    rendering both = render(s, {{"data", 4000, bytes{0x00}}});
    EXPECT_NEAR(static_cast<double>(both.timeline.records[0].start_sample), 4 * 44100.0, 1.0);
    EXPECT_FALSE(both.samples == r.samples);
}

// A tape that comes 60 us late (2.88 samples at 48000 Hz) carries the leader
// tone of a punctual one, shifted by exactly that much, and starts its record
// that much later.
TEST(RendererMotion, StartOffsetDelaysTheWholeTapeByAFractionOfASample)
{
    render_settings punctual;
    punctual.rate = 48000;
    render_settings late = punctual;
    late.start_offset = 60e-6 * 48000;
    rendering p = render(punctual, {{"data", 100, bytes{0x12}}});
    rendering l = render(late, {{"data", 100, bytes{0x12}}});
    ASSERT_EQ(l.timeline.records.size(), 1u);
    EXPECT_EQ(p.timeline.records[0].start_sample, 4800u);
    EXPECT_EQ(l.timeline.records[0].start_sample, 4803u);
    double cycles_per_sample = mark_hz / 48000;
    for (std::size_t n = 0; n < 4800; ++n) {
        double t = static_cast<double>(n);
        ASSERT_NEAR(p.samples[n], 0.8 * std::sin(2 * std::numbers::pi * cycles_per_sample * t), 1e-9) << n;
        ASSERT_NEAR(l.samples[n], 0.8 * std::sin(2 * std::numbers::pi * cycles_per_sample * (t - late.start_offset)),
                    1e-9)
            << n;
    }
}

// ---- settings ----

TEST(RendererSettings, OutOfRangeAreRefused)
{
    EXPECT_EQ(render_settings_error(render_settings{}), nullptr);
    EXPECT_EQ(render_settings_error(moving_tape()), nullptr);
    std::vector<render_settings> bad(10);
    bad[0].rate = 7999;
    bad[1].rate = 192001;
    bad[2].amplitude = 0;
    bad[3].amplitude = 1.01;
    bad[4].speed = NAN;
    bad[5].mark_scale = 2.5;
    bad[6].baud_scale = 0.4;
    bad[7].wow = {0.3, 1};
    bad[8].flutter = {0.01, 0};
    bad[9].start_offset = -1;
    for (const render_settings& s : bad) {
        EXPECT_NE(render_settings_error(s), nullptr);
        EXPECT_THROW(tape_renderer{s}, std::invalid_argument);
    }
}

}  // namespace
