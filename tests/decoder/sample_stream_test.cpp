#include "decoder_fixture.h"

#include "run_state.h"
#include "run_table.h"
#include "sample_stream.h"
#include "wav_reader.h"

#include <numeric>

namespace {

// A sawtooth whose maxima lie the given numbers of samples apart: each period
// rises from 40 in steps of 10 and drops back.
std::vector<std::uint8_t> sawtooth(const std::vector<std::uint32_t>& periods)
{
    std::vector<std::uint8_t> samples;
    for (std::uint32_t p : periods)
        for (std::uint32_t k = 0; k < p; ++k)
            samples.push_back(static_cast<std::uint8_t>(40 + 10 * k));
    return samples;
}

// Every period the detector yields, the last partial one included.
std::vector<std::uint32_t> measured_periods()
{
    std::vector<std::uint32_t> periods;
    sample_buf_ndx = sample_buf_len = 0;
    start_period_detector();
    while (period_class != 0) {
        periods.push_back(period_len);
        measure_period();
    }
    return periods;
}

TEST_F(decoder_test, measures_the_worked_example_call_by_call)
{
    open_recording(44100, {120, 140, 160, 150, 130, 110, 100, 105, 130, 170, 190,
                           180, 150, 120, 90, 95, 140, 180, 195, 195, 170});
    refill_samples();
    refill_samples();
    ASSERT_EQ(samples_left, 21u);
    rising = 1;
    extreme = 0;

    measure_period();
    EXPECT_EQ(period_next, 11u);
    EXPECT_EQ(sample_buf[sample_buf_ndx], 180) << "the turning sample is not consumed";
    measure_period();
    EXPECT_EQ(period_next, 8u);
    EXPECT_EQ(period_len, 11u);
    EXPECT_EQ(period_before, 0u);
    measure_period();
    EXPECT_EQ(period_next, 2u);
    EXPECT_EQ(period_len, 8u);
    EXPECT_EQ(period_before, 11u);
    measure_period();
    EXPECT_EQ(period_next, 0u);
    EXPECT_EQ(period_len, 2u);
    measure_period();
    EXPECT_EQ(period_len, 0u);
    EXPECT_EQ(period_class, 0u);
}

struct tie_break_case {
    std::uint32_t before, period, after, expected_class;
};

void PrintTo(const tie_break_case& c, std::ostream* os) { *os << c.before << "_" << c.period << "_" << c.after; }

class tie_break : public decoder_test, public ::testing::WithParamInterface<tie_break_case> {};

TEST_P(tie_break, classifies_a_period_of_space_period_min_by_its_neighbours)
{
    const tie_break_case& c = GetParam();
    open_recording(44100, sawtooth({c.before, c.period, c.after, 12}));
    sample_buf_ndx = sample_buf_len = 0;
    start_period_detector();
    ASSERT_EQ(period_len, c.before);
    measure_period();
    EXPECT_EQ(period_len, c.period) << "the measured length is kept";
    EXPECT_EQ(period_class, c.expected_class);
}

INSTANTIATE_TEST_SUITE_P(neighbours, tie_break,
                         ::testing::Values(tie_break_case{8, 10, 9, 9}, tie_break_case{8, 10, 10, 9},
                                           tie_break_case{8, 10, 11, 10}, tie_break_case{12, 10, 9, 10},
                                           tie_break_case{10, 10, 9, 10}, tie_break_case{8, 11, 9, 11},
                                           tie_break_case{8, 9, 8, 9}));

TEST_F(decoder_test, a_maximum_ends_a_period_only_after_more_than_min_period_len_samples)
{
    open_recording(44100, sawtooth({7, 7, 6, 6, 7, 9}));
    std::vector<std::uint32_t> expected{7, 7, 12, 7, 9};
    EXPECT_EQ(measured_periods(), expected);
}

TEST_F(decoder_test, periods_do_not_depend_on_where_the_blocks_begin)
{
    std::vector<std::uint32_t> periods;
    for (std::uint32_t i = 0; i < 600; ++i)
        periods.push_back(7 + (i * 7) % 15);  // 7 to 21 samples, crossing every block boundary
    open_recording(44100, sawtooth(periods));
    EXPECT_EQ(measured_periods(), periods);
}

TEST_F(decoder_test, an_empty_data_chunk_yields_no_period)
{
    open_recording(44100, {});
    EXPECT_TRUE(measured_periods().empty());
}

struct constant_case {
    std::uint32_t rate;
    std::uint8_t level;
    std::uint32_t period;
};

void PrintTo(const constant_case& c, std::ostream* os) { *os << c.rate << "_level_" << unsigned{c.level}; }

class constant_signal : public decoder_test, public ::testing::WithParamInterface<constant_case> {};

TEST_P(constant_signal, yields_periods_of_fixed_length)
{
    const constant_case& c = GetParam();
    open_recording(c.rate, std::vector<std::uint8_t>(1000, c.level));
    std::vector<std::uint32_t> periods = measured_periods();
    ASSERT_GT(periods.size(), 100u);
    for (std::size_t i = 0; i + 1 < periods.size(); ++i)
        ASSERT_EQ(periods[i], c.period) << "period " << i;
    EXPECT_EQ(std::accumulate(periods.begin(), periods.end(), 0u), 1000u) << "every sample is counted once";
}

INSTANTIATE_TEST_SUITE_P(levels, constant_signal,
                         ::testing::Values(constant_case{44100, 1, 7}, constant_case{44100, 128, 7},
                                           constant_case{44100, 254, 7}, constant_case{22050, 128, 7},
                                           constant_case{44100, 0, 8}, constant_case{44100, 255, 8},
                                           constant_case{22050, 0, 5}, constant_case{22050, 255, 5}));

TEST_F(decoder_test, narrows_16_bit_samples_by_truncating_division)
{
    std::vector<std::int16_t> in{-255, 255, -1, 0, -256, 256, -257, 511, -512, -32768, 32767};
    std::vector<std::uint8_t> expected{128, 128, 128, 128, 127, 129, 127, 129, 126, 0, 255};
    open_recording16(44100, in);
    refill_samples();
    ASSERT_EQ(samples_left, in.size());
    EXPECT_EQ(std::vector<std::uint8_t>(sample_buf, sample_buf + in.size()), expected);
}

TEST_F(decoder_test, drops_an_odd_last_byte_of_16_bit_data)
{
    open_wav_bytes(wav_bytes(44100, 16, std::string("\x00\x10\x00\x20\x7F", 5)));
    start_period_detector();
    EXPECT_EQ(sample_buf_len, 2u);
}

TEST_F(decoder_test, reads_samples_up_to_the_declared_end_of_the_data_chunk)
{
    std::string samples(300, '\x80');
    open_wav_bytes(wav_bytes(44100, 8, samples) + std::string("LIST\x04\0\0\0abcd", 12));
    std::vector<std::uint32_t> periods = measured_periods();
    EXPECT_EQ(std::accumulate(periods.begin(), periods.end(), 0u), 300u);
}

class unstated_data_length : public decoder_test, public ::testing::WithParamInterface<std::uint32_t> {};

// Either value says the recording did not know its length; the samples then
// run to the end of the file, also past 4 GiB of them.
TEST_P(unstated_data_length, reads_to_the_end_of_the_file)
{
    std::string bytes = wav_bytes(44100, 8, std::string(300, '\x80'));
    std::uint32_t declared = GetParam();
    for (int i = 0; i < 4; ++i)
        bytes[40 + i] = static_cast<char>(declared >> (8 * i) & 0xFF);
    open_wav_bytes(bytes);
    data_bytes_read = (std::uint64_t{1} << 32) - 100;  // as after 4 GiB of samples
    std::vector<std::uint32_t> periods = measured_periods();
    EXPECT_EQ(std::accumulate(periods.begin(), periods.end(), 0u), 300u);
}

INSTANTIATE_TEST_SUITE_P(declared, unstated_data_length, ::testing::Values(0u, 0xFFFFFFFFu),
                         [](const auto& info) { return info.param == 0 ? std::string("zero") : std::string("all_ones"); });

}  // namespace
