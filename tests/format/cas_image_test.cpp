/*
 * Checks chunk reading and writing against byte strings built by hand, using temporary files as
 * images. A chunk is an eight-byte header (four type characters, then length and aux, low byte
 * first) followed by its payload. Reader and writer share global state: read_chunk leaves the
 * header in chunk_hdr and the payload in chunk_buf, and write_chunk takes its payload from
 * chunk_buf. A test must therefore fill the buffer before writing and look at it before the next
 * read. The round trip at the end relies on this by writing each chunk straight after reading it.
 */
#include "cas_image.h"
#include "corpus.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

// Low byte first: a length of 9000 is 0x2328 and becomes 0x28, 0x23. Only the low 16 bits of each
// number survive, and type must have at least four characters.
std::string header(const char* type, std::uint32_t length, std::uint32_t aux)
{
    return std::string(type, 4) + static_cast<char>(length & 0xFF) + static_cast<char>(length >> 8) +
           static_cast<char>(aux & 0xFF) + static_cast<char>(aux >> 8);
}

// An open image holding these bytes.
std::FILE* image_of(const std::string& bytes)
{
    // The caller closes the file, which also deletes it. Without the rewind, reading would start
    // behind the last byte.
    std::FILE* f = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::rewind(f);
    return f;
}

// Each entry is a type, then its aux and payload. The payload goes through chunk_buf, so it must
// fit there.
std::string written(const std::vector<std::pair<std::string, std::pair<std::uint16_t, std::string>>>& chunks)
{
    std::FILE* f = std::tmpfile();
    for (const auto& [type, body] : chunks) {
        std::memcpy(chunk_buf, body.second.data(), body.second.size());
        EXPECT_TRUE(write_chunk(f, type.c_str(), body.first, static_cast<std::uint16_t>(body.second.size())));
    }
    // The position after the last write is the size of the image.
    std::string bytes(static_cast<std::size_t>(std::ftell(f)), '\0');
    std::rewind(f);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
    return bytes;
}

TEST(write_chunk, writes_header_and_payload_as_they_lie_in_the_file)
{
    // The explicit size of 19 (8 + 3 + 8) keeps the zero bytes, which would otherwise end the
    // literal. The aux 600 is 0x0258, stored as 58 02.
    EXPECT_EQ(written({{"FUJI", {0, "ABC"}}, {"baud", {600, ""}}}),
              std::string("\x46\x55\x4A\x49\x03\x00\x00\x00\x41\x42\x43\x62\x61\x75\x64\x00\x00\x58\x02", 19));
    EXPECT_EQ(written({{"FUJI", {0, ""}}}), std::string("FUJI\0\0\0\0", 8));
    EXPECT_EQ(written({{"data", {500, std::string(132, 'x')}}}).substr(0, 8),
              std::string("\x64\x61\x74\x61\x84\x00\xF4\x01", 8));
}

TEST(write_chunk, reports_a_failed_write)
{
    std::FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    // Unbuffered, so the device refuses the bytes during write_chunk itself. With a buffer the
    // eight header bytes would wait in memory and the failure would first show at fclose.
    std::setvbuf(full, nullptr, _IONBF, 0);
    EXPECT_FALSE(write_chunk(full, "baud", 600, 0));
    std::fclose(full);
}

struct read_case {
    const char* name;
    std::string image;
    std::vector<std::string> chunks;  // "type length aux" for each chunk read, "too long" marked
};

void PrintTo(const read_case& c, std::ostream* os) { *os << c.name; }

class read_chunk_cases : public ::testing::TestWithParam<read_case> {};

TEST_P(read_chunk_cases, yield_every_whole_chunk_and_then_the_end)
{
    std::FILE* f = image_of(GetParam().image);
    std::vector<std::string> got;
    for (chunk_status status; (status = read_chunk(f)) != chunk_status::end;)
        got.push_back(std::string(chunk_hdr.type, 4) + " " + std::to_string(chunk_length()) + " " +
                      std::to_string(chunk_aux()) + (status == chunk_status::too_long ? " too long" : ""));
    EXPECT_EQ(read_chunk(f), chunk_status::end) << "the end stays the end";
    std::fclose(f);
    EXPECT_EQ(got, GetParam().chunks);
}

// A read that fails is no end of the image: a directory opens, but reading it fails.
TEST(read_chunk, reports_a_failed_read_apart_from_the_end)
{
    temp_dir dir;
    std::FILE* f = std::fopen(dir.path().c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // Cleared so that the EISDIR below can only come from the read.
    errno = 0;
    EXPECT_EQ(read_chunk(f), chunk_status::failed);
    EXPECT_EQ(errno, EISDIR);
    std::fclose(f);
}

// A chunk cut short in its header or payload counts as the end and is not reported, even when it
// is also too long for the buffer. A whole chunk that is too long is reported and passed over, so
// the one after it is still found.
INSTANTIATE_TEST_SUITE_P(
    images, read_chunk_cases,
    ::testing::Values(
        read_case{"empty", "", {}},
        read_case{"header_cut_after_5_bytes", header("baud", 0, 600) + "data\x04", {"baud 0 600"}},
        read_case{"payload_cut_short", header("baud", 0, 300) + header("data", 132, 250) + std::string(131, 'x'),
                  {"baud 0 300"}},
        read_case{"unknown_type_passed_over", header("junk", 10, 7) + "0123456789" + header("data", 2, 1) + "ab",
                  {"junk 10 7", "data 2 1"}},
        read_case{"baud_with_payload", header("baud", 3, 1200) + "xyz" + header("data", 0, 0),
                  {"baud 3 1200", "data 0 0"}},
        read_case{"top_bit_of_aux_is_a_value_bit", header("data", 1, 0xFFFF) + "z" + header("baud", 0, 32768),
                  {"data 1 65535", "baud 0 32768"}},
        read_case{"longer_than_the_buffer", header("data", 9000, 20) + std::string(9000, 'q') + header("baud", 0, 600),
                  {"data 9000 20 too long", "baud 0 600"}},
        read_case{"longer_than_the_buffer_and_cut", header("data", 9000, 20) + std::string(8999, 'q'), {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(read_chunk, leaves_the_buffer_beyond_the_payload_alone)
{
    // The second payload replaces only the first two bytes, so 12345 becomes ab345.
    std::FILE* f = image_of(header("data", 5, 0) + "12345" + header("FUJI", 2, 0) + "ab");
    ASSERT_EQ(read_chunk(f), chunk_status::read);
    ASSERT_EQ(read_chunk(f), chunk_status::read);
    std::fclose(f);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(chunk_buf), 5), "ab345");
}

TEST(read_chunk, a_full_buffer_is_read_whole)
{
    // 8192 bytes still count as read, not as too long.
    std::FILE* f = image_of(header("FUJI", 8192, 0) + std::string(8192, 'F'));
    ASSERT_EQ(read_chunk(f), chunk_status::read);
    std::fclose(f);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(chunk_buf), 8192), std::string(8192, 'F'));
}

// The real image reads as three records and writes back byte for byte.
TEST(cas_image, the_real_image_round_trips)
{
    SKIP_WITHOUT_CORPUS_IMAGE();
    std::string original = read_file(corpus_image_path());
    // Three records of 8 + 132 bytes make 420, which leaves 16 bytes for other chunks.
    ASSERT_EQ(original.size(), 436u);
    std::FILE* in = image_of(original);
    std::FILE* out = std::tmpfile();
    std::vector<std::uint32_t> leaders;
    while (read_chunk(in) == chunk_status::read) {
        if (chunk_is("data")) {
            leaders.push_back(chunk_aux());
            EXPECT_EQ(chunk_length(), 132u);
            EXPECT_EQ(chunk_buf[0], 0x55);
            EXPECT_EQ(chunk_buf[1], 0x55);
        }
        // The fifth byte stays zero and ends the string, as the type in the header is just four
        // characters.
        char type[5] = {};
        std::memcpy(type, chunk_hdr.type, 4);
        ASSERT_TRUE(write_chunk(out, type, static_cast<std::uint16_t>(chunk_aux()),
                                static_cast<std::uint16_t>(chunk_length())));
    }
    EXPECT_EQ(leaders, (std::vector<std::uint32_t>{20000, 250, 250}));
    std::string copy(original.size(), '\0');
    std::rewind(out);
    EXPECT_EQ(std::fread(copy.data(), 1, copy.size() + 1, out), original.size());
    EXPECT_EQ(copy, original);
    std::fclose(in);
    std::fclose(out);
}

}  // namespace
