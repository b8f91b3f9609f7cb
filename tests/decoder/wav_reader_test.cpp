#include "decoder_fixture.h"

#include "run_state.h"
#include "wav_reader.h"

#include <cstdio>

namespace {

struct rate_constants {
    std::uint32_t rate, min_period, space_min, space_max, leader_min, nominal_bit, glitch;
};

void PrintTo(const rate_constants& c, std::ostream* os) { *os << c.rate; }

class wav_reader_rate : public decoder_test, public ::testing::WithParamInterface<rate_constants> {};

TEST_P(wav_reader_rate, sets_the_constants_of_the_rate_and_stops_at_the_first_sample)
{
    const rate_constants& c = GetParam();
    std::string bytes = wav_bytes(c.rate, 8, "\xAB\xCD");
    wav_file = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), wav_file);
    std::rewind(wav_file);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(read_wav_header());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\nMONO 8 bit PCM format.  Sampling rate is " + std::to_string(c.rate) + " Hz.\n");
    EXPECT_EQ(sample_rate, c.rate);
    EXPECT_EQ(bits_per_sample, 8u);
    EXPECT_EQ(min_period_len, c.min_period);
    EXPECT_EQ(space_period_min, c.space_min);
    EXPECT_EQ(space_period_max, c.space_max);
    EXPECT_EQ(leader_min_len, c.leader_min);
    EXPECT_EQ(nominal_bit_len, c.nominal_bit);
    EXPECT_EQ(glitch_len, c.glitch);
    EXPECT_EQ(data_len, 2u);
    EXPECT_EQ(std::fgetc(wav_file), 0xAB);
}

INSTANTIATE_TEST_SUITE_P(rates, wav_reader_rate,
                         ::testing::Values(rate_constants{44100, 6, 10, 14, 1000, 74, 40},
                                           rate_constants{22050, 3, 6, 7, 500, 37, 20}));

// Chunks between the format chunk and the data, padded as RIFF pads them.
TEST_F(decoder_test, skips_extra_format_bytes_and_padded_chunks_before_the_data)
{
    std::string header = wav_bytes(44100, 16, "");
    std::string fmt18 = header.substr(0, 16) + std::string("\x12\0\0\0", 4) + header.substr(20, 16) +
                        std::string("\x07\x07", 2);
    std::string list = std::string("LIST\x03\0\0\0abc\0", 12);  // odd body, one fill byte
    std::string data = std::string("data\x04\0\0\0\x11\x22\x33\x44", 12);
    std::string bytes = fmt18 + list + data;

    wav_file = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), wav_file);
    std::rewind(wav_file);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(read_wav_header());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nMONO 16 bit PCM format.  Sampling rate is 44100 Hz.\n");
    EXPECT_EQ(data_len, 4u);
    EXPECT_EQ(std::fgetc(wav_file), 0x11);
}

}  // namespace
