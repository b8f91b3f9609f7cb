// Images rendered by the built tapewav at rates and in waveforms that only
// rescue mode reads, decoded by the built tapegrab /r: every data chunk byte
// for byte, each leader as measured, and exit code 0.
#include "cassette_images.h"
#include "corpus.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

struct rendering {
    const char* name;
    std::vector<std::string> options;
};

void PrintTo(const rendering& r, std::ostream* os) { *os << r.name; }

// What the decode must give back: each record and the leader measured before it.
struct expected_record {
    bytes data;
    double leader_ms;
};

// The records an image sounds like on tape, walking its baud and data chunks.
std::vector<expected_record> expected_records(const std::vector<image_chunk>& chunks)
{
    std::vector<expected_record> expected;
    std::uint32_t baud = 600, before_baud = 600;
    bytes before;
    for (const image_chunk& c : chunks) {
        if (c.type == "baud" && c.aux > 0)
            baud = c.aux;
        if (c.type != "data")
            continue;
        expected.push_back({c.payload, measured_leader_ms(c.aux, before, before_baud)});
        before = c.payload;
        before_baud = baud;
    }
    return expected;
}

// A record at 600 baud as the tone runs of an "fsk " chunk: durations in tenths
// of a millisecond, space first, each edge rounded to the nearest tenth.
bytes fsk_runs_of(const bytes& record)
{
    std::vector<bool> bits;
    for (std::uint8_t b : record) {
        bits.push_back(false);
        for (int i = 0; i < 8; ++i)
            bits.push_back(b >> i & 1);
        bits.push_back(true);
    }
    bytes runs;
    long edge = 0;
    for (std::size_t i = 0; i < bits.size();) {
        std::size_t end = i;
        while (end < bits.size() && bits[end] == bits[i])
            ++end;
        const long next_edge = std::lround(static_cast<double>(end) * 10000 / 600);
        const long tenths = next_edge - edge;
        runs.push_back(static_cast<std::uint8_t>(tenths & 0xFF));
        runs.push_back(static_cast<std::uint8_t>(tenths >> 8));
        edge = next_edge;
        i = end;
    }
    return runs;
}

class tapewav_rescue_round_trip : public testing::TestWithParam<rendering> {
protected:
    temp_dir dir;

    void expect_round_trip(const std::vector<image_chunk>& chunks)
    {
        expect_round_trip(chunks, expected_records(chunks));
    }

    void expect_round_trip(const std::vector<image_chunk>& chunks, const std::vector<expected_record>& expected)
    {
        run_options in_dir;
        in_dir.work_dir = dir.path();
        write_file(dir / "image.cas", image_bytes(chunks));
        std::vector<std::string> args = GetParam().options;
        args.insert(args.end(), {"image.cas", "tape.wav"});
        program_result made = run_program(TAPEWAV_PATH, args, in_dir);
        ASSERT_EQ(made.exit_code, 0) << made.err;
        program_result decoded = run_program(TAPEGRAB_PATH, {"tape.wav", "/r"}, in_dir);
        EXPECT_EQ(decoded.exit_code, 0) << decoded.err;

        std::vector<tape_record> back = records_of_image(dir / "tape.cas");
        ASSERT_EQ(back.size(), expected.size()) << decoded.err;
        for (std::size_t k = 0; k < expected.size(); ++k) {
            EXPECT_EQ(back[k].bytes, expected[k].data) << "record " << k;
            EXPECT_NEAR(back[k].leader_ms, expected[k].leader_ms, 2.0) << "record " << k;
        }
    }
};

TEST_P(tapewav_rescue_round_trip, generated_records_with_leaders_of_every_length)
{
    std::vector<tape_record> records = generated_records(8, 7);
    for (std::size_t k = 0; k < records.size(); ++k)
        records[k].leader_ms = static_cast<std::uint32_t>(k == 0 ? 3000 : 180 + 97 * k);
    expect_round_trip(image_of(records));
}

TEST_P(tapewav_rescue_round_trip, baud_chunks_change_the_rate_between_records)
{
    std::vector<tape_record> records = generated_records(4, 8);
    std::vector<image_chunk> chunks{{"FUJI", 0, {}}, {"baud", 600, {}}, {"data", 1000, records[0].bytes},
                                    {"baud", 640, {}}, {"data", 250, records[1].bytes},
                                    {"baud", 560, {}}, {"data", 400, records[2].bytes},
                                    {"baud", 600, {}}, {"data", 250, records[3].bytes}};
    expect_round_trip(chunks);
}

// A record kept only as tone runs, as an image keeps a signal it could not read
// as data, is read back as the record it sounds like, between the others.
TEST_P(tapewav_rescue_round_trip, a_record_kept_as_fsk_tone_runs_comes_back_as_data)
{
    std::vector<tape_record> records = generated_records(3, 9);
    std::vector<image_chunk> chunks{{"FUJI", 0, {}}, {"baud", 600, {}}, {"data", 1000, records[0].bytes},
                                    {"fsk ", 300, fsk_runs_of(records[1].bytes)}, {"data", 400, records[2].bytes}};
    expect_round_trip(chunks, {{records[0].bytes, 1000},
                               {records[1].bytes, measured_leader_ms(300, records[0].bytes)},
                               {records[2].bytes, measured_leader_ms(400, records[1].bytes)}});
}

TEST_P(tapewav_rescue_round_trip, the_real_cassette_image_survives)
{
    SKIP_WITHOUT_CORPUS_IMAGE();
    std::vector<tape_record> records = records_of_image(corpus_image_path());
    ASSERT_FALSE(records.empty());
    expect_round_trip(image_of(records));
}

INSTANTIATE_TEST_SUITE_P(renderings, tapewav_rescue_round_trip,
                         testing::Values(rendering{"sine_at_48000", {"-r", "48000"}},
                                         rendering{"square_at_22050", {"-r", "22050", "--square"}},
                                         rendering{"square_at_44100", {"--square"}},
                                         rendering{"square_at_48000", {"-r", "48000", "--square"}}),
                         testing::PrintToStringParamName());

}  // namespace
