/*
 * Checks what the decoder writes: data chunks in the cas file, listing lines in the hex file, the
 * run table in the fsk file, and messages on the two standard streams. The first tests put bytes
 * in chunk_buf and a leader in table entry 0, then call write_record directly. The fsk tests call
 * report_raw_dump on successive tables, and the last ones run process_record from start to end.
 * All of them work on global state, so the recording, table, switches and period_class are set
 * before the call.
 */
#include "decoder_fixture.h"

#include "cas_image.h"
#include "run_state.h"
#include "record_decoder.h"
#include "record_outputs.h"
#include "run_table.h"
#include "sample_stream.h"
#include "wav_reader.h"

#include <cstring>

namespace {

// Opens the output files but no recording: each test opens its own, since the sample rate decides
// the leader's duration.
class record_outputs : public decoder_test {
protected:
    void SetUp() override
    {
        decoder_test::SetUp();
        open_outputs();
    }

    // Copies without a bounds check, so the bytes have to fit in chunk_buf. The count goes to
    // write_record separately and has to match.
    void put_record(const std::vector<std::uint8_t>& bytes)
    {
        std::memcpy(chunk_buf, bytes.data(), bytes.size());
    }
};

TEST_F(record_outputs, writes_the_data_chunk_and_the_listing_line_with_its_verdict)
{
    open_recording(44100, {});
    set_table({{0, 9000, 74}});
    for (std::uint8_t last : {0xA9, 0x00}) {
        put_record({0x55, 0x55, 0xFE, last});
        write_record(4, 74, 0);
    }
    // The leader lasts 9000 * 1000 / 44100 = 204 ms. The checksum adds the bytes before the last
    // and adds each carry back in: 55 + 55 = AA, AA + FE = 1A8, which becomes A9. The line shows
    // the stored last byte, then this sum.
    EXPECT_EQ(contents(hex_file), "00204 4 55 55 fe a9 a9 ok\n00204 4 55 55 fe 00 a9 bad\n");
    // The chunk holds the tag, the length and the duration (204 is CC), both low byte first, and
    // then the bytes. The explicit length of 12 is needed because a plain literal would end at its
    // first zero byte.
    EXPECT_EQ(contents(cas_file), std::string("data\x04\x00\xCC\x00\x55\x55\xFE\xA9", 12) +
                                      std::string("data\x04\x00\xCC\x00\x55\x55\xFE\x00", 12));
}

TEST_F(record_outputs, reports_the_checksum_with_diagnostics_on)
{
    open_recording(44100, {});
    set_table({{0, 9000, 74}});
    print_diagnostics = 1;
    put_record({0x55, 0x55, 0xFE, 0x00});
    testing::internal::CaptureStdout();
    write_record(4, 74, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nBad checksum!\nPRWT is 204 milliseconds.\n");
}

struct leader_case {
    std::uint32_t rate, mark;
    const char* listing_head;
    std::uint16_t aux;
};

void PrintTo(const leader_case& c, std::ostream* os) { *os << c.rate << "_mark_" << c.mark; }

class leader_durations : public record_outputs, public ::testing::WithParamInterface<leader_case> {};

TEST_P(leader_durations, show_in_full_in_the_listing_and_wrap_in_the_chunk)
{
    open_recording(GetParam().rate, {});
    set_table({{0, GetParam().mark, 74}});
    put_record({0x00});
    write_record(1, 74, 0);
    EXPECT_EQ(contents(hex_file), std::string(GetParam().listing_head) + " 1 00 00 ok\n");
    std::string cas = contents(cas_file);
    ASSERT_EQ(cas.size(), 9u);
    // Each byte is cast before the two are joined: where char is signed, the E8 of 1000 (03E8)
    // would otherwise extend its sign over the upper byte.
    EXPECT_EQ(static_cast<std::uint8_t>(cas[6]) | static_cast<std::uint8_t>(cas[7]) << 8, GetParam().aux);
}

// The chunk has 16 bits for the duration, so 70000 ms is stored as 70000 - 65536 = 4464 while the
// listing shows it whole. A mark of 40 samples is under a millisecond and rounds down to 0.
INSTANTIATE_TEST_SUITE_P(leaders, leader_durations,
                         ::testing::Values(leader_case{44100, 44100, "01000", 1000},
                                           leader_case{22050, 11025, "00500", 500},
                                           leader_case{44100, 3087000, "70000", 4464},
                                           leader_case{44100, 40, "00000", 0},
                                           // beyond 32 bits of Mark x 1000
                                           leader_case{44100, 4294967295u, "97391548", 4294967295ull * 1000 / 44100 & 0xFFFF}));

TEST_F(record_outputs, a_one_byte_record_is_ok_only_when_the_byte_is_0)
{
    open_recording(44100, {});
    set_table({{0, 9000, 74}});
    // With one byte there is nothing before it to add up, so the sum is 00 and the 07 does not
    // match.
    put_record({0x07});
    write_record(1, 74, 0);
    EXPECT_EQ(contents(hex_file), "00204 1 07 00 bad\n");
}

TEST_F(record_outputs, the_listing_line_of_a_standard_record_holds_every_byte)
{
    open_recording(44100, {});
    set_table({{0, 9000, 74}});
    // The 128 zero bytes leave the sum at A9, as in the four-byte record.
    std::vector<std::uint8_t> bytes(132, 0x00);
    bytes[0] = bytes[1] = 0x55;
    bytes[2] = 0xFE;
    bytes[131] = 0xA9;
    put_record(bytes);
    write_record(132, 74, 0);
    std::string expected = "00204 132 55 55 fe";
    for (int i = 3; i < 131; ++i)
        expected += " 00";
    EXPECT_EQ(contents(hex_file), expected + " a9 a9 ok\n");
}

TEST_F(record_outputs, the_fsk_table_completes_the_leader_line_in_the_next_call)
{
    open_recording(44100, {});
    write_fsk_table = first_fsk_line = 1;
    period_class = 11;
    // The last run may still grow while samples remain, so its line stops after the mark, at
    // 44093. The next call adds the space of 74 from its entry 0; the mark there has grown by the
    // folded 11 samples but is not written again.
    set_table({{0, 0, 11}, {11, 44093, 11}});
    report_raw_dump(true);
    set_table({{11, 44093 + 11, 74}, {44178, 74, 74}, {44326, 1200, 74}});
    report_raw_dump(true);
    // With the samples at an end, the last run is written with its space of 0 and its line is
    // completed.
    period_class = 0;
    set_table({{44326, 1200, 74}, {45600, 620, 0}});
    report_raw_dump(true);
    EXPECT_EQ(contents(fsk_file), "00000000 00000 00011\n"
                                  "00000011 44093 00074\n"
                                  "00044178 00074 00074\n"
                                  "00044326 01200 00074\n"
                                  "00045600 00620 00000\n");
}

TEST_F(record_outputs, fsk_values_longer_than_their_widths_are_written_in_full)
{
    open_recording(44100, {});
    write_fsk_table = first_fsk_line = 1;
    period_class = 0;
    // The widths pad short values with zeros but do not cut long ones, so the columns shift
    // instead of losing digits.
    set_table({{0, 123456, 7}, {123463000, 654321, 100000}});
    report_raw_dump(true);
    EXPECT_EQ(contents(fsk_file), "00000000 123456 00007\n123463000 654321 100000\n");
}

TEST_F(record_outputs, a_skipped_record_prints_its_trace_and_one_progress_line)
{
    open_recording(44100, {});
    set_table({{0, 5000, 74}, {5074, 74, 30}, {5178, 20, 100}, {5298, 148, 25}, {5471, 222, 74}, {5767, 6000, 74}});
    sample_pos = 11767;
    period_class = 11;
    print_diagnostics = 1;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    process_record();
    std::string err = testing::internal::GetCapturedStderr();
    // The table is listed before and after merging, entry record_end included, so 3 elements give
    // four lines. A bit length of 1 means skipped, and the rate shown is then 44100 / 1.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\nIn process_record() sample_tbl_ndx = 5\n"
              "Now cleaning up glitches.\n"
              "ndx 0 Position 0 Mark 5000, Space 74.\n"
              "ndx 1 Position 5074 Mark 74, Space 30.\n"
              "ndx 2 Position 5178 Mark 20, Space 100.\n"
              "ndx 3 Position 5298 Mark 148, Space 25.\n"
              "ndx 4 Position 5471 Mark 222, Space 74.\n"
              "ndx 5 Position 5767 Mark 6000, Space 74.\n"
              "Done cleaning up glitches. 3 elements to process.\n"
              "ndx 0 Position 0 Mark 5000, Space 74.\n"
              "ndx 1 Position 5074 Mark 74, Space 150.\n"
              "ndx 2 Position 5298 Mark 395, Space 74.\n"
              "ndx 3 Position 5767 Mark 6000, Space 74.\n"
              "At 00011767 bit length = 1, baudrate = 44100.\n"
              "Leaving process_record() with 0 bytes processed.\n");
    EXPECT_EQ(err, "At 00011767 skipping noise or bad data.\n");
}

TEST_F(record_outputs, a_decoded_record_reports_in_order)
{
    open_recording(44100, {});
    std::vector<std::uint8_t> bytes{0x55, 0x55, 0xFE, 0xA9};
    set_table(runs_of_tape({{9000, bytes}}, 2000));
    sample_pos = 12345;
    period_class = 11;
    print_diagnostics = 1;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    process_record();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "At 00012345 bit length = 74 samples, baudrate = 595 baud.\n");

    std::size_t estimate = out.find("At 00012345 bit length = 74, baudrate = 595.\n");
    std::size_t first_byte = out.find("Offset 0 ndx 0 ");
    std::size_t checksum = out.find("Byte a9 sum");
    std::size_t prwt = out.find("PRWT is 204 milliseconds.\n");
    std::size_t leaving = out.find("Leaving process_record() with 4 bytes processed.\n");
    // A text that is not found gives npos, the largest value, which fails the comparison where it
    // stands on the left. The last text never stands there, so it gets its own check.
    EXPECT_LT(estimate, first_byte);
    EXPECT_LT(first_byte, checksum);
    EXPECT_LT(checksum, prwt);
    EXPECT_LT(prwt, leaving);
    EXPECT_NE(leaving, std::string::npos) << out;
    EXPECT_EQ(out.find("Bad checksum"), std::string::npos);
    EXPECT_EQ(contents(hex_file), "00204 4 55 55 fe a9 a9 ok\n");
}

// The record after a leader of more than 2^32 samples (a day of mark tone).
TEST_F(record_outputs, a_record_beyond_2_to_the_32_samples_shows_its_full_position_and_leader)
{
    // The 1 has to be 64 bits wide before the shift, as shifting a 32-bit int by 32 is undefined.
    constexpr std::uint64_t two_to_the_32 = std::uint64_t{1} << 32;
    open_recording(44100, {});
    table_t entries = runs_of_tape({{9000, {0x55, 0x55, 0xFE, 0xA9}}}, 2000);
    // The leader's mark grows and each later position moves by the same amount, so the runs still
    // join up.
    entries[0][1] += two_to_the_32;
    for (std::size_t i = 1; i < entries.size(); ++i)
        entries[i][0] += two_to_the_32;
    set_table(entries);
    sample_pos = entries.back()[0] + entries.back()[1];
    period_class = 11;
    write_fsk_table = first_fsk_line = 1;
    testing::internal::CaptureStderr();
    process_record();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "At " + std::to_string(sample_pos) + " bit length = 74 samples, baudrate = 595 baud.\n");
    EXPECT_EQ(contents(hex_file), "97391752 4 55 55 fe a9 a9 ok\n");  // (2^32 + 9000) * 1000 / 44100
    std::string fsk = contents(fsk_file);
    // The first 37 characters hold the leader's line and the next position: 2^32 + 9000 =
    // 4294976296, and 74 more is 4294976370.
    EXPECT_EQ(fsk.substr(0, 37), "00000000 4294976296 00074\n4294976370 ") << fsk;
}

}  // namespace
