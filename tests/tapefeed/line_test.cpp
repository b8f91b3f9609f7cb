// The built tapefeed playing images to a pseudo-terminal and to a FIFO:
// what arrives, when it arrives, and what the console shows.
#include "feed_texts.h"
#include "line_fixture.h"

namespace {

enum class line_kind { pty, fifo };

void PrintTo(line_kind kind, std::ostream* os)
{
    *os << (kind == line_kind::pty ? "pty" : "fifo");
}

class feed_line : public line_test, public ::testing::WithParamInterface<line_kind> {
protected:
    std::unique_ptr<far_end> end;

    void SetUp() override
    {
        if (GetParam() == line_kind::pty)
            end = std::make_unique<pty_end>();
        else
            end = std::make_unique<fifo_end>(dir / "line");
    }

    std::string image_played;
    feed_result feed(const std::string& image)
    {
        image_played = image;
        return line_test::feed(*end, image);
    }

    // Played to the end: exit code 0, and no word but a warning for each record whose checksum fails.
    void expect_clean_end(const feed_result& r)
    {
        EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
        EXPECT_EQ(r.run.err, expected_warnings(image_played));
    }

    // A paced line delivers each byte one frame after it began; a pseudo-terminal at once.
    std::int64_t frame(std::uint32_t baud) const { return GetParam() == line_kind::fifo ? frame_ns(baud) : 0; }

    // A pseudo-terminal's bytes arrive the moment they are written, so the
    // reader's own wake-up can make an earlier record look later than it was.
    // The reading thread can note the last byte of a record late on a busy
    // machine, which shortens the gap it sees; a skipped leader still shows.
    static std::int64_t wake_up_allowance() { return 20 * ns_per_ms; }
};

TEST_P(feed_line, delivers_every_payload_byte_for_byte_in_order)
{
    std::string first = all_byte_values();
    std::string second = "\r\n\x11\x13\n\r";
    std::string third("\0\xFF\0", 3);
    feed_result r = feed(chunk("FUJI", 0, "ABC") + baud_chunk(57600) + data_chunk(0, first) +
                         data_chunk(0, second) + data_chunk(0, third));
    expect_clean_end(r);
    EXPECT_EQ(r.got.bytes, first + second + third);
    EXPECT_EQ(r.run.out, "ABC\n" + setting_baud(57600) + peep(0, 57600) + peep(0, 57600) + peep(0, 57600) +
                             end_of_tape);
}

TEST_P(feed_line, plays_an_image_as_the_decoder_writes_it)
{
    const std::string first = with_checksum("\x55\x55\xFC"), last = with_checksum("\x55\x55\xFE");
    feed_result r = feed(chunk("FUJI", 0, "My tape") + baud_chunk(600) + data_chunk(30, first) + data_chunk(10, last));
    EXPECT_EQ(r.run.exit_code, 0);
    EXPECT_EQ(r.run.err, "") << "every record is good";
    EXPECT_EQ(r.got.bytes, first + last);
    EXPECT_EQ(r.run.out, "My tape\n" + setting_baud(600) + peep(30, 600) + peep(10, 600) + end_of_tape);
}

TEST_P(feed_line, warns_before_each_record_whose_checksum_fails_and_plays_it_all_the_same)
{
    const std::string good = with_checksum("\x55\x55\xFC\x01\x02");
    std::string bad = good;
    bad[3] ^= 0x10;
    feed_result r = feed(untitled + data_chunk(0, good) + data_chunk(0, bad) + data_chunk(0, "") + data_chunk(0, bad));
    EXPECT_EQ(r.run.exit_code, 0);
    EXPECT_EQ(r.run.err, "Warning: record 2 fails its checksum; it is played as it is.\n"
                         "Warning: record 4 fails its checksum; it is played as it is.\n");
    EXPECT_EQ(r.got.bytes, good + bad + bad);
}

TEST_P(feed_line, sends_each_record_no_earlier_than_its_leader_after_the_one_before)
{
    const std::vector<std::uint16_t> leaders{0, 120, 60, 90};
    const std::vector<std::size_t> lengths{2, 3, 1, 2};
    std::string image = untitled;
    for (std::size_t k = 0; k < leaders.size(); ++k)
        image += data_chunk(leaders[k], std::string(lengths[k], static_cast<char>('a' + k)));
    feed_result r = feed(image);
    expect_clean_end(r);
    ASSERT_EQ(r.got.bytes, "aabbbcdd");

    std::vector<record_times> records = split_records(r.got, lengths);
    std::int64_t earliest = r.start_ns;  // when a correct player can deliver the record at the soonest
    for (std::size_t k = 0; k < records.size(); ++k) {
        SCOPED_TRACE("record " + std::to_string(k));
        std::int64_t leader = leaders[k] * ns_per_ms;
        earliest += leader + frame(600);
        EXPECT_GE(records[k].first_ns, earliest);
        earliest += (lengths[k] - 1) * frame(600);
        EXPECT_GE(records[k].last_ns, earliest);
        if (k > 0) {
            EXPECT_GE(records[k].first_ns - records[k - 1].last_ns, leader - wake_up_allowance());
        }
    }
}

TEST_P(feed_line, passes_over_chunks_of_other_types)
{
    feed_result r = feed(untitled + data_chunk(0, "a") + chunk("abcd", 7, "ZZZZZ") + chunk("DATA", 0, "YY") +
                         chunk("Data", 0, "") + chunk("fuji", 0, "no") + data_chunk(0, "b"));
    expect_clean_end(r);
    EXPECT_EQ(r.got.bytes, "ab");
    EXPECT_EQ(r.run.out, peep(0, 600) + peep(0, 600) + end_of_tape);
}

// A chunk cut short is not played; the end says so, and the exit code is 1.
TEST_P(feed_line, does_not_play_a_chunk_cut_short)
{
    const std::string first = with_checksum("first");
    std::string whole = untitled + data_chunk(0, first);
    std::string last = data_chunk(0, "second record");
    for (std::size_t keep : {last.size() - 1, std::size_t{8}, std::size_t{5}, std::size_t{1}}) {
        SCOPED_TRACE("last chunk cut to " + std::to_string(keep) + " bytes");
        feed_result r = feed(whole + last.substr(0, keep));
        EXPECT_EQ(r.run.exit_code, 1);
        EXPECT_EQ(r.run.err, "Warning: the image ends inside a chunk, which is not played: it was cut short.\n");
        EXPECT_EQ(r.got.bytes, first);
        EXPECT_EQ(r.run.out, peep(0, 600) + end_of_tape);
    }
    feed_result r = feed(untitled + chunk("data", 0, std::string(9000, 'x')).substr(0, 3000));
    EXPECT_EQ(r.run.exit_code, 1) << "a chunk too long for the buffer, cut short too";
    EXPECT_EQ(r.run.err, "Warning: the image ends inside a chunk, which is not played: it was cut short.\n");
}

TEST_P(feed_line, an_empty_image_prints_only_the_end)
{
    feed_result r = feed("");
    expect_clean_end(r);
    EXPECT_EQ(r.got.bytes, "");
    EXPECT_EQ(r.run.out, end_of_tape);
}

TEST_P(feed_line, passes_over_a_chunk_longer_than_the_buffer_with_a_warning)
{
    feed_result r = feed(untitled + data_chunk(0, std::string(9000, 'x')) + data_chunk(0, "ok"));
    EXPECT_EQ(r.run.exit_code, 0);
    EXPECT_EQ(r.run.err,
              "Chunk of 9000 bytes is longer than 8192, passed over.\n" + expected_warnings(image_played));
    EXPECT_EQ(r.got.bytes, "ok");
    EXPECT_EQ(r.run.out, peep(0, 600) + end_of_tape);
}

TEST_P(feed_line, shows_a_description_up_to_its_first_nul_and_never_beyond_its_length)
{
    std::string full(8192, 'Q');
    feed_result r = feed(untitled + data_chunk(0, "a longer record") + chunk("FUJI", 0, "AB") +
                         chunk("FUJI", 0, std::string("C\0D", 3)) + chunk("FUJI", 0, "") + chunk("FUJI", 0, full));
    expect_clean_end(r);
    EXPECT_EQ(r.run.out, peep(0, 600) + "AB\n" + "C\n" + full + "\n" + end_of_tape);
}

TEST_P(feed_line, obeys_a_baud_chunk_with_a_payload_and_shows_the_top_bit_as_a_value)
{
    feed_result r = feed(untitled + chunk("baud", 57600, "xyz") + data_chunk(0, "z") + baud_chunk(40000) + data_chunk(0, ""));
    expect_clean_end(r);
    EXPECT_EQ(r.got.bytes, "z");
    EXPECT_EQ(r.run.out, setting_baud(57600) + peep(0, 57600) + setting_baud(40000) + peep(0, 40000) + end_of_tape);
}

INSTANTIATE_TEST_SUITE_P(lines, feed_line, ::testing::Values(line_kind::pty, line_kind::fifo),
                         [](const ::testing::TestParamInfo<line_kind>& info) {
                             return info.param == line_kind::pty ? "pty" : "fifo";
                         });

}  // namespace
