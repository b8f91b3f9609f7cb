#include "rescue_decoder.h"
#include "tape_signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

// Short standard records keep each case fast; the last record ends the tape.
std::vector<tape_record> test_records(std::uint32_t count, std::uint32_t seed)
{
    std::vector<tape_record> records = generated_records(count, seed);
    records.front().leader_ms = 1000;
    return records;
}

struct condition {
    const char* name;
    tape_options options;
    std::vector<signal_change> changes;
};

void PrintTo(const condition& c, std::ostream* out) { *out << c.name; }

tape_options at(std::uint32_t rate, std::uint16_t bits, double speed = 1)
{
    tape_options options;
    options.rate = rate;
    options.bits = bits;
    options.speed = speed;
    return options;
}

tape_options with_noise(tape_options options, double snr_db)
{
    // Uniform noise of peak a has the power a^2 / 3; the tone of peak A has A^2 / 2.
    options.amplitude = 0.5;
    options.noise = std::sqrt(3 * options.amplitude * options.amplitude / 2 / std::pow(10, snr_db / 10));
    return options;
}

class every_record_exact : public ::testing::TestWithParam<condition> {};

TEST_P(every_record_exact, on_a_tape_of_such_a_recording)
{
    const condition& c = GetParam();
    std::vector<tape_record> records = test_records(12, 3);
    tape_signal signal = render_signal(records, c.options);
    for (const signal_change& change : c.changes)
        change(signal);
    std::vector<rescued_record> found = demodulate(signal);

    ASSERT_EQ(found.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_TRUE(found[i].good) << "record " << i;
        EXPECT_EQ(found[i].bytes, records[i].bytes) << "record " << i;
        double expected_ms = 1000.0 * static_cast<double>(signal.timeline[i].mark_before) / signal.rate;
        EXPECT_NEAR(found[i].leader_ms, expected_ms, 4.0) << "record " << i;
        EXPECT_NEAR(found[i].seconds, static_cast<double>(signal.timeline[i].start_sample) / signal.rate, 0.0005)
            << "record " << i;
        EXPECT_EQ(found[i].position, std::llround(found[i].seconds * signal.rate)) << "record " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    conditions, every_record_exact,
    ::testing::Values(condition{"nominal_44100_16_bits", at(44100, 16), {}},
                      condition{"at_22050_16_bits", at(22050, 16), {}},
                      condition{"at_22050_8_bits", at(22050, 8), {}},
                      condition{"speed_0_85", at(44100, 16, 0.85), {}},
                      condition{"speed_1_15", at(44100, 16, 1.15), {}},
                      condition{"square_waves_8_bits", at(44100, 8), {square_waves()}},
                      condition{"square_waves_fast", at(44100, 8, 1.1), {square_waves()}},
                      condition{"clipped_at_a_third", at(44100, 16), {clip_at(1.0 / 3)}},
                      condition{"low_pass_3_kHz", at(44100, 16), {one_pole_low_pass(3000)}},
                      condition{"hum_at_peak_level", at(44100, 16), {mains_hum(1.0)}},
                      condition{"dc_drift", at(44100, 16), {dc_drift(1.0)}},
                      condition{"two_percent_in_8_bits", at(44100, 16), {quantise_8_bits(0.02)}},
                      condition{"noise_14_dB_at_22050", with_noise(at(22050, 16), 14), {}},
                      condition{"dropouts_of_20_dB", at(44100, 16), {dropouts(20, 3, 400, 500)}}),
    ::testing::PrintToStringParamName());

// Counts the records read exactly and called good.
std::size_t exact_records(const std::vector<tape_record>& records, const std::vector<rescued_record>& found)
{
    std::size_t exact = 0;
    for (const tape_record& record : records)
        for (const rescued_record& f : found)
            if (f.good && f.bytes == record.bytes) {
                ++exact;
                break;
            }
    return exact;
}

// Every record called good is one that is on the tape.
void expect_no_false_good(const std::vector<tape_record>& records, const std::vector<rescued_record>& found)
{
    for (const rescued_record& f : found) {
        if (!f.good)
            continue;
        bool on_tape = false;
        for (const tape_record& record : records)
            on_tape = on_tape || record.bytes == f.bytes;
        EXPECT_TRUE(on_tape) << "a good record at " << f.seconds << " s is not on the tape";
    }
}

TEST(hard_conditions, white_noise_at_8_dB_loses_at_most_one_record_in_a_hundred)
{
    std::vector<tape_record> records = test_records(100, 5);
    tape_signal signal = render_signal(records, with_noise(at(44100, 16), 8));
    std::vector<rescued_record> found = demodulate(signal);
    EXPECT_GE(exact_records(records, found), 99u);
    expect_no_false_good(records, found);
}

TEST(hard_conditions, wow_and_flutter_lose_at_most_one_record_in_a_hundred)
{
    std::vector<tape_record> records = test_records(100, 6);
    tape_signal signal = render_signal(records, at(44100, 16));
    wow_and_flutter(0.03, 0.5, 0.005, 12)(signal);
    std::vector<rescued_record> found = demodulate(signal);
    EXPECT_GE(exact_records(records, found), 99u);
    expect_no_false_good(records, found);
}

TEST(hard_conditions, white_noise_at_5_dB_calls_no_wrong_record_good)
{
    std::vector<tape_record> records = test_records(40, 8);
    tape_signal signal = render_signal(records, with_noise(at(22050, 8), 5));
    std::vector<rescued_record> found = demodulate(signal);
    EXPECT_GE(exact_records(records, found), 36u);
    expect_no_false_good(records, found);
}

class pure_noise : public ::testing::TestWithParam<double> {};

TEST_P(pure_noise, gives_no_good_record_in_ten_minutes)
{
    tape_signal signal;
    signal.rate = 22050;
    std::mt19937 random(static_cast<std::uint32_t>(GetParam() * 1000));
    std::normal_distribution<float> gauss(0, static_cast<float>(GetParam()));
    signal.samples.resize(600 * signal.rate);
    for (float& s : signal.samples)
        s = std::clamp(gauss(random), -1.0f, 1.0f);
    for (const rescued_record& f : demodulate(signal))
        EXPECT_FALSE(f.good) << "at " << f.seconds << " s";
}

INSTANTIATE_TEST_SUITE_P(levels, pure_noise, ::testing::Values(0.001, 0.05, 0.5));

TEST(verdicts, a_record_changed_after_its_checksum_is_bad_and_the_others_stay_good)
{
    std::vector<tape_record> records = test_records(5, 9);
    records[2].bytes[40] ^= 0x10;
    std::vector<rescued_record> found = demodulate(render_signal(records, at(44100, 16)));
    ASSERT_EQ(found.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(found[i].bytes, records[i].bytes) << "record " << i;
        EXPECT_EQ(found[i].good, i != 2) << "record " << i;
    }
}

TEST(verdicts, a_record_without_the_sync_bytes_is_bad_though_its_checksum_holds)
{
    std::vector<std::uint8_t> bytes{0x12, 0x34, 0x56};
    bytes.push_back(tape_checksum(bytes));
    std::vector<tape_record> records{{500, bytes}};
    std::vector<rescued_record> found = demodulate(render_signal(records, at(44100, 16)));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_FALSE(found[0].good);
    EXPECT_FALSE(record_is_good(bytes));
}

TEST(verdicts, the_checksum_rule_takes_the_end_around_carry)
{
    EXPECT_TRUE(record_is_good({0x55, 0x55, 0xfe, 0xa9}));
    EXPECT_FALSE(record_is_good({0x55, 0x55, 0xfe, 0xa8}));
    EXPECT_TRUE(record_is_good({0x55, 0x55, 0xaa}));
    EXPECT_FALSE(record_is_good({0x55, 0x55}));
    EXPECT_FALSE(record_is_good({0x55, 0x54, 0xa9}));
}

TEST(object_state, block_sizes_and_a_second_demodulator_side_by_side_change_nothing)
{
    std::vector<tape_record> first = test_records(3, 10);
    std::vector<tape_record> second = test_records(4, 11);
    tape_signal a = render_signal(first, at(44100, 16));
    tape_signal b = render_signal(second, at(22050, 8));
    std::vector<rescued_record> alone = demodulate(a);

    rescue_demodulator one(a.rate), other(b.rate);
    std::vector<rescued_record> found_one, found_other;
    for (std::size_t i = 0; i < std::max(a.samples.size(), b.samples.size()); i += 997) {
        if (i < a.samples.size())
            one.push(std::span(a.samples).subspan(i, std::min<std::size_t>(997, a.samples.size() - i)), found_one);
        if (i < b.samples.size())
            other.push(std::span(b.samples).subspan(i, std::min<std::size_t>(997, b.samples.size() - i)), found_other);
    }
    one.finish(found_one);
    other.finish(found_other);

    ASSERT_EQ(found_one.size(), alone.size());
    for (std::size_t i = 0; i < alone.size(); ++i) {
        EXPECT_EQ(found_one[i].bytes, alone[i].bytes);
        EXPECT_EQ(found_one[i].position, alone[i].position);
        EXPECT_EQ(found_one[i].leader_ms, alone[i].leader_ms);
    }
    ASSERT_EQ(found_other.size(), second.size());
    for (std::size_t i = 0; i < second.size(); ++i)
        EXPECT_EQ(found_other[i].bytes, second[i].bytes);
}

}  // namespace
