// The whole tape through tapegrab /r: records at bit rates of their own, each
// given back with a baud chunk before it where its rate differs from the one in
// force, rendered by the built tapewav and by the synthesiser with damage.
#include "cassette_images.h"
#include "grab_fixture.h"

#include <random>

namespace {

using bytes = std::vector<std::uint8_t>;

// A record of count bytes in all: sync bytes, control byte, data, checksum.
bytes record_of(std::size_t count, std::uint32_t seed, bool good = true)
{
    std::mt19937 random(seed);
    bytes b{0x55, 0x55, 0xFC};
    while (b.size() + 1 < count)
        b.push_back(static_cast<std::uint8_t>(random() & 0xFF));
    b.push_back(static_cast<std::uint8_t>(tape_checksum(b) ^ (good ? 0 : 0x21)));
    return b;
}

// A loader's tape: a boot block at 600 baud, its program at 800 baud, an end at 600.
std::vector<tape_record> two_rate_tape()
{
    return {{3000, record_of(132, 1), 600}, {250, record_of(134, 2), 800}, {250, record_of(611, 3), 0},
            {250, record_of(1019, 4), 0},   {400, record_of(132, 5), 600}};
}

std::vector<image_chunk> image_with_rates(const std::vector<tape_record>& records)
{
    std::vector<image_chunk> chunks{{"FUJI", 0, {}}};
    for (const tape_record& r : records) {
        if (r.baud > 0)
            chunks.push_back({"baud", r.baud, {}});
        chunks.push_back({"data", r.leader_ms, r.bytes});
    }
    return chunks;
}

class whole_tape : public grab_test {
protected:
    // Every record once, in order, bytes exact, each at a rate in force within 3% of its own.
    void expect_records_at_their_rates(const std::vector<tape_record>& source, int exit_code)
    {
        program_result r = grab({"tape.wav", "/r"});
        EXPECT_EQ(r.exit_code, exit_code) << r.err;
        std::vector<tape_record> back = records_of_image(dir / "tape.cas");
        ASSERT_EQ(back.size(), source.size()) << r.err;
        std::uint32_t source_rate = 600, rate_in_force = 600;
        for (std::size_t i = 0; i < source.size(); ++i) {
            source_rate = source[i].baud > 0 ? source[i].baud : source_rate;
            rate_in_force = back[i].baud > 0 ? back[i].baud : rate_in_force;
            EXPECT_EQ(back[i].bytes, source[i].bytes) << "record " << i;
            EXPECT_NEAR(rate_in_force, source_rate, 0.03 * source_rate) << "record " << i;
        }
    }
};

struct tapewav_rendering {
    const char* name;
    std::vector<std::string> options;
};

void PrintTo(const tapewav_rendering& r, std::ostream* out) { *out << r.name; }

class whole_tape_from_tapewav : public whole_tape, public ::testing::WithParamInterface<tapewav_rendering> {};

TEST_P(whole_tape_from_tapewav, gives_each_record_back_at_its_rate)
{
    std::vector<tape_record> source = two_rate_tape();
    write_file(dir / "image.cas", image_bytes(image_with_rates(source)));
    std::vector<std::string> args = GetParam().options;
    args.insert(args.end(), {"image.cas", "tape.wav"});
    run_options in_dir;
    in_dir.work_dir = dir.path();
    program_result made = run_program(TAPEWAV_PATH, args, in_dir);
    ASSERT_EQ(made.exit_code, 0) << made.err;
    expect_records_at_their_rates(source, 0);
}

INSTANTIATE_TEST_SUITE_P(renderings, whole_tape_from_tapewav,
                         ::testing::Values(tapewav_rendering{"sine_at_44100", {}},
                                           tapewav_rendering{"square_at_48000", {"--square", "--rate", "48000"}}),
                         ::testing::PrintToStringParamName());

struct damaged_rendering {
    const char* name;
    tape_options options;
};

void PrintTo(const damaged_rendering& r, std::ostream* out) { *out << r.name; }

class whole_tape_damaged : public whole_tape, public ::testing::WithParamInterface<damaged_rendering> {};

TEST_P(whole_tape_damaged, gives_each_record_back_at_its_rate)
{
    std::vector<tape_record> source = two_rate_tape();
    write_tape_wav(dir / "tape.wav", source, GetParam().options);
    expect_records_at_their_rates(source, 0);
}

tape_options damaged(double snr_db, speed_wobble wow)
{
    tape_options o;
    o.damage.snr_db = snr_db;
    o.wow = wow;
    return o;
}

INSTANTIATE_TEST_SUITE_P(renderings, whole_tape_damaged,
                         ::testing::Values(damaged_rendering{"noise_at_10_dB", damaged(10, {})},
                                           damaged_rendering{"wow_of_3_percent", damaged(100, {0.03, 0.5})}),
                         ::testing::PrintToStringParamName());

// A tape recorded a little slow, at 599 baud, with one record whose checksum fails:
// every record back, that one listed bad, no baud chunk for so small a difference.
TEST_F(whole_tape, a_tape_at_599_baud_with_one_bad_record)
{
    std::vector<tape_record> source{{1000, record_of(132, 11), 599}, {250, record_of(132, 12, false), 0},
                                    {250, record_of(132, 13), 0}};
    write_file(dir / "image.cas", image_bytes(image_with_rates(source)));
    run_options in_dir;
    in_dir.work_dir = dir.path();
    ASSERT_EQ(run_program(TAPEWAV_PATH, {"image.cas", "tape.wav"}, in_dir).exit_code, 0);
    expect_records_at_their_rates(source, 1);
    std::vector<std::string> listing = lines_of(read_file(dir / "tape.hex"));
    ASSERT_EQ(listing.size(), 4u);
    EXPECT_TRUE(listing[1].ends_with(" ok"));
    EXPECT_TRUE(listing[2].ends_with(" bad"));
    EXPECT_TRUE(listing[3].ends_with(" ok"));
    std::vector<tape_record> back = records_of_image(dir / "tape.cas");
    for (std::size_t i = 0; i < back.size(); ++i)
        EXPECT_EQ(back[i].baud, i == 0 ? 600u : 0u) << "only the leading baud chunk, before record " << i;
}

}  // namespace
