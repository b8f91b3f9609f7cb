#include "grab_fixture.h"

#include "cas_image.h"

#include <cstdio>
#include <random>
#include <sstream>

namespace {

std::string random_bytes(std::size_t n, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::string bytes(n, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random() & 0xFF);
    return bytes;
}

// Full-scale 8-bit square waves, cycling through the given periods.
std::string square_waves(std::size_t n, const std::vector<std::size_t>& periods)
{
    std::string samples;
    for (std::size_t k = 0; samples.size() < n; ++k) {
        std::size_t p = periods[k % periods.size()];
        samples.append(p / 2, '\xFF');
        samples.append(p - p / 2, '\x00');
    }
    return samples;
}

struct garbage_case {
    const char* name;
    std::uint32_t rate;
    std::uint16_t bits;
    std::string samples;
};

void PrintTo(const garbage_case& c, std::ostream* os) { *os << c.name; }

class garbage : public grab_test, public ::testing::WithParamInterface<garbage_case> {};

// Whatever follows a valid header, the run ends and the image stays well formed.
TEST_P(garbage, after_a_valid_header_is_decoded_without_harm)
{
    const garbage_case& c = GetParam();
    write_file(dir / "junk.wav", wav_bytes(c.rate, c.bits, c.samples));
    program_result r = grab({"junk.wav", "/f"});
    std::size_t done = r.err.rfind(done_line);
    ASSERT_NE(done, std::string::npos) << r.exit_code << r.err.substr(0, 2000);
    unsigned ok = 0, bad = 0;
    std::istringstream listing(read_file(dir / "junk.hex"));
    std::string line;
    std::getline(listing, line);  // the description
    while (std::getline(listing, line))
        ++(line.ends_with(" ok") ? ok : bad);
    std::string ending = ok + bad == 0 ? none_found_line : summary_line(ok, bad);
    ending += wrote_line("junk", true) + (bad > 0 ? rescue_suggestion("junk.wav") : "");
    EXPECT_EQ(r.err.substr(done + done_line.size()), ending);
    EXPECT_EQ(r.exit_code, ok > 0 && bad == 0 ? 0 : 1);

    std::FILE* image = std::fopen((dir / "junk.cas").c_str(), "rb");
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(read_chunk(image), chunk_status::read);
    EXPECT_TRUE(chunk_is("FUJI"));
    ASSERT_EQ(read_chunk(image), chunk_status::read);
    EXPECT_TRUE(chunk_is("baud"));
    for (chunk_status status; (status = read_chunk(image)) != chunk_status::end;) {
        ASSERT_EQ(status, chunk_status::read);
        EXPECT_TRUE(chunk_is("data"));
        EXPECT_LT(chunk_length(), 3000u) << "a record has fewer bytes than the run table has entries";
    }
    std::fclose(image);
}

INSTANTIATE_TEST_SUITE_P(
    signals, garbage,
    ::testing::Values(garbage_case{"random_8_bit", 44100, 8, random_bytes(1 << 20, 1)},
                      garbage_case{"random_16_bit", 44100, 16, random_bytes(1 << 20, 2)},
                      garbage_case{"random_22050_hz", 22050, 8, random_bytes(1 << 19, 3)},
                      garbage_case{"silence", 44100, 16, std::string(1 << 20, '\0')},
                      garbage_case{"constant_high", 44100, 8, std::string(1 << 19, '\xFF')},
                      garbage_case{"constant_low", 22050, 8, std::string(1 << 19, '\x00')},
                      garbage_case{"square_space", 44100, 8, square_waves(1 << 19, {11})},
                      garbage_case{"square_mark", 44100, 8, square_waves(1 << 19, {8})},
                      // every run a glitch: the clean-up merges thousands of entries
                      garbage_case{"square_glitches", 44100, 8, square_waves(1 << 20, {8, 8, 11, 11, 11})},
                      garbage_case{"square_bits", 44100, 8,
                                   square_waves(1 << 20, {8, 8, 8, 8, 8, 8, 8, 8, 8, 11, 11, 11, 11, 11, 11, 11})},
                      garbage_case{"square_at_22050_hz", 22050, 8, square_waves(1 << 19, {4, 6, 6, 6, 4, 4, 4})}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
