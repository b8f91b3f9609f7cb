// The whole tape through tapegrab /r: records at bit rates of their own, each
// given back with a baud chunk before it where its rate differs from the one in
// force, rendered by the built tapewav and by the synthesiser with damage.
#include "cas_image.h"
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

namespace {

// A chunk of an image as read back.
std::vector<image_chunk> chunks_of_image(const std::string& path)
{
    std::vector<image_chunk> chunks;
    std::FILE* image = std::fopen(path.c_str(), "rb");
    if (!image)
        return chunks;
    for (chunk_status status; (status = read_chunk(image)) == chunk_status::read;)
        chunks.push_back({std::string(chunk_hdr.type, 4), chunk_aux(), bytes(chunk_buf, chunk_buf + chunk_length())});
    std::fclose(image);
    return chunks;
}

// Durations in tenths of a millisecond, space first, as an fsk chunk's body holds them.
bytes body_of(const std::vector<std::uint32_t>& tenths)
{
    bytes body;
    for (std::uint32_t t : tenths) {
        body.push_back(static_cast<std::uint8_t>(t & 0xFF));
        body.push_back(static_cast<std::uint8_t>(t >> 8));
    }
    return body;
}

std::vector<std::uint32_t> durations_of(const bytes& body)
{
    std::vector<std::uint32_t> d;
    for (std::size_t i = 0; i + 1 < body.size(); i += 2)
        d.push_back(body[i] | static_cast<std::uint32_t>(body[i + 1]) << 8);
    return d;
}

// A copy protection's signal: a hundred runs of 2 to 50 ms.
std::vector<std::uint32_t> protection_runs(std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::uint32_t> tenths(20, 500);
    std::vector<std::uint32_t> runs(100);
    for (std::uint32_t& r : runs)
        r = tenths(random);
    return runs;
}

// Bytes sent 8N1 at a rate, without sync bytes, as runs (each edge rounded to a tenth of a ms).
std::vector<std::uint32_t> byte_stream_runs(std::uint32_t baud, std::size_t count, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<bool> bits;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned b = 0x80 | (random() & 0x7F);  // never the sync byte 0x55
        bits.push_back(false);
        for (int k = 0; k < 8; ++k)
            bits.push_back(b >> k & 1);
        bits.push_back(true);
    }
    std::vector<std::uint32_t> runs;
    long edge = 0;
    for (std::size_t i = 0; i < bits.size();) {
        std::size_t end = i;
        while (end < bits.size() && bits[end] == bits[i])
            ++end;
        const long next = std::lround(static_cast<double>(end) * 10000 / baud);
        runs.push_back(static_cast<std::uint32_t>(next - edge));
        edge = next;
        i = end;
    }
    return runs;
}

// How much of the source's runs the runs read back give at the same level, from
// their first space on, sampled every tenth of a millisecond (mark after the end).
double agreement(const std::vector<std::uint32_t>& source, const std::vector<std::uint32_t>& back)
{
    auto level_at = [](const std::vector<std::uint32_t>& runs, std::uint64_t t) {
        std::uint64_t edge = 0;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            edge += runs[i];
            if (t < edge)
                return i % 2 == 1;  // space first
        }
        return true;
    };
    std::uint64_t total = 0, same = 0;
    for (std::uint32_t r : source)
        total += r;
    for (std::uint64_t t = 0; t < total; ++t)
        same += level_at(source, t) == level_at(back, t);
    return static_cast<double>(same) / static_cast<double>(total);
}

class other_signals : public whole_tape, public ::testing::WithParamInterface<tapewav_rendering> {};

// Records, then a copy protection's tones, a record, a stream of bytes at 425 baud
// without sync bytes, a record: each record once, and each stretch of other
// signal an fsk chunk in its place that sounds as the source did.
TEST_P(other_signals, come_back_as_fsk_chunks_in_their_places)
{
    const std::vector<std::uint32_t> protection = protection_runs(41);
    const std::vector<std::uint32_t> stream = byte_stream_runs(425, 40, 42);
    const std::vector<image_chunk> source{
        {"FUJI", 0, {}},           {"baud", 600, {}},          {"data", 3000, record_of(132, 43)},
        {"fsk ", 300, body_of(protection)}, {"data", 500, record_of(132, 44)},
        {"fsk ", 400, body_of(stream)},     {"data", 600, record_of(132, 45)}};
    write_file(dir / "image.cas", image_bytes(source));
    std::vector<std::string> args = GetParam().options;
    args.insert(args.end(), {"image.cas", "tape.wav"});
    run_options in_dir;
    in_dir.work_dir = dir.path();
    ASSERT_EQ(run_program(TAPEWAV_PATH, args, in_dir).exit_code, 0);
    program_result r = grab({"tape.wav", "/r"});
    EXPECT_EQ(r.exit_code, 0) << r.err;

    std::vector<image_chunk> back;
    for (image_chunk& c : chunks_of_image(dir / "tape.cas"))
        if (c.type == "data" || c.type == "fsk ")
            back.push_back(std::move(c));
    ASSERT_EQ(back.size(), 5u) << r.err;
    const std::vector<std::size_t> data_at{0, 2, 4}, fsk_at{1, 3};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(back[data_at[i]].type, "data");
        EXPECT_EQ(back[data_at[i]].payload, source[2 + 2 * i].payload) << "record " << i;
    }
    const std::vector<std::uint32_t>* runs[] = {&protection, &stream};
    for (std::size_t i = 0; i < 2; ++i) {
        ASSERT_EQ(back[fsk_at[i]].type, "fsk ");
        EXPECT_GE(agreement(*runs[i], durations_of(back[fsk_at[i]].payload)), 0.98) << "fsk chunk " << i;
    }
    EXPECT_NE(r.err.find(" 2 fsk chunks.\n"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(renderings, other_signals,
                         ::testing::Values(tapewav_rendering{"sine_at_44100", {}},
                                           tapewav_rendering{"square_at_48000", {"--square", "--rate", "48000"}}),
                         ::testing::PrintToStringParamName());

// Leaders alone, silence and hiss hold no other signal: no fsk chunk.
TEST_F(whole_tape, leaders_silence_and_hiss_make_no_fsk_chunk)
{
    tape_options o;
    o.damage.snr_db = 30;
    o.trailer_ms = 3000;
    write_tape_wav(dir / "tape.wav", {{5000, record_of(132, 46)}, {2000, record_of(132, 47)}}, o);
    program_result r = grab({"tape.wav", "/r"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    for (const image_chunk& c : chunks_of_image(dir / "tape.cas"))
        EXPECT_NE(c.type, "fsk ");
    EXPECT_EQ(r.err.find("fsk"), std::string::npos) << r.err;
}

}  // namespace
