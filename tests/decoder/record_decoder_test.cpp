/*
 * Checks how a table of position, mark and space runs becomes bytes: merging glitches, estimating
 * the samples per bit, decoding, and process_record, which joins these steps. A test loads the
 * table with set_table, runs a step and compares the table, chunk_buf, the output files or the
 * captured streams. The steps work on shared global state, so period_class, sample_pos and the
 * switches have to be set before the call. The merging is also held against literal_clean_up on
 * random tables. Most tables are built on 74 samples a bit and ten bits a byte.
 */
#include "decoder_fixture.h"

#include "cas_image.h"
#include "run_state.h"
#include "record_decoder.h"
#include "run_table.h"
#include "sample_stream.h"
#include "wav_reader.h"

#include <algorithm>
#include <iterator>
#include <random>

namespace {

// Gives each test an open, empty recording at 44100 samples a second and open output files.
// period_class stays nonzero, so a test of the final call has to set it to 0 itself.
class record_decoder : public decoder_test {
protected:
    void SetUp() override
    {
        decoder_test::SetUp();
        open_recording(44100, {});
        open_outputs();
        period_class = 11;  // a call made while samples remain
    }

    // Decodes the table with diagnostics on; returns what went to standard output.
    std::string decode_with_diagnostics(std::uint32_t record_end, std::uint32_t bit_len, std::uint32_t* count)
    {
        // The switch is set before the call because the per-byte lines are printed while decoding
        // runs.
        print_diagnostics = 1;
        testing::internal::CaptureStdout();
        *count = decode_bytes(record_end, bit_len);
        return testing::internal::GetCapturedStdout();
    }

    // Copies the first count bytes out of chunk_buf; count has to be the value decode_bytes
    // returned, as whatever lies beyond it is not part of the record.
    static std::vector<std::uint8_t> decoded(std::uint32_t count)
    {
        return std::vector<std::uint8_t>(chunk_buf, chunk_buf + count);
    }
};

TEST_F(record_decoder, does_nothing_with_a_single_entry)
{
    set_table({{0, 5000, 74}});
    // Both switches are on, so the empty streams and the empty fsk file show that a lone entry
    // leads to no report at all, not merely to no record.
    print_diagnostics = write_fsk_table = 1;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    process_record();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(table(), (table_t{{0, 5000, 74}}));
    EXPECT_EQ(contents(fsk_file), "");
}

TEST_F(record_decoder, cleans_up_the_worked_example)
{
    set_table({{0, 5000, 74}, {5074, 74, 30}, {5178, 20, 100}, {5298, 148, 25}, {5471, 222, 74}, {5767, 6000, 74}});
    // The mark of 20 is too short, so entry 1's space becomes 30 + 20 + 100 = 150. The space of 25
    // is too short, so entry 2's mark becomes 148 + 25 + 222 = 395. Positions still add up: 5074 +
    // 74 + 150 = 5298 and 5298 + 395 + 74 = 5767. The returned 3 is the index of the leader that
    // closes the record.
    EXPECT_EQ(clean_up_glitches(), 3u);
    EXPECT_EQ(table(), (table_t{{0, 5000, 74}, {5074, 74, 150}, {5298, 395, 74}, {5767, 6000, 74}}));
}

TEST_F(record_decoder, skips_the_worked_example_and_folds_it_into_the_next_leader)
{
    set_table({{0, 5000, 74}, {5074, 74, 30}, {5178, 20, 100}, {5298, 148, 25}, {5471, 222, 74}, {5767, 6000, 74}});
    sample_pos = 5767 + 6000;
    testing::internal::CaptureStderr();
    process_record();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "At 00011767 skipping noise or bad data.\n");
    // The next leader's mark takes in everything before it: the old leader's 5000 + 74, then 74 +
    // 150, then 395 + 74, together 5767 samples. Its position stays 5767, so position and mark no
    // longer describe one stretch of tape.
    EXPECT_EQ(table(), (table_t{{5767, 6000 + 5074 + 224 + 469, 74}}));
    EXPECT_EQ(contents(cas_file), "") << "a skipped record writes no chunk";
    EXPECT_EQ(contents(hex_file), "");
}

// A skipped stretch is folded into the leader after it, whose Mark then holds
// it too: the record handed on still begins at its own first start bit, its
// leader where that leader's own mark run began; the leader listed, folds and
// all, stays as specified.
TEST_F(record_decoder, hands_on_where_a_record_begins_whatever_was_folded_into_its_leader)
{
    // Keeps each record handed on, moved in so that its bytes outlive the call that decoded them.
    struct capture final : record_sink {
        std::vector<decoded_record> got;
        void take(decoded_record r) override { got.push_back(std::move(r)); }
    } sink;
    decoded_records = &sink;
    const std::vector<std::uint8_t> bytes{0x55, 0x55, 0xFC, 0x12, 0x34, 0x90};
    // The worked example's skipped record, then its leader of 6000 samples at 5767, a record and the next leader.
    table_t entries{{0, 5000, 74}, {5074, 74, 30}, {5178, 20, 100}, {5298, 148, 25}, {5471, 222, 74}};
    for (std::vector<std::uint64_t> e : runs_of_tape({{6000, bytes}}, 5000)) {
        // runs_of_tape counts positions from 0, so its runs are moved behind the 5767 samples of
        // the skipped record to keep the table continuous.
        e[0] += 5767;
        entries.push_back(e);
    }
    set_table(entries);
    testing::internal::CaptureStderr();
    process_record();
    // The first call skips the noisy stretch and folds it into the leader; the second decodes the
    // record behind that leader, which is why one record arrives from two calls.
    process_record();
    testing::internal::GetCapturedStderr();

    ASSERT_EQ(sink.got.size(), 1u);
    const decoded_record& r = sink.got[0];
    EXPECT_EQ(r.bytes, bytes);
    EXPECT_EQ(r.leader_start, 5767u);
    EXPECT_EQ(r.first_start_bit, 5767u + 6000);
    // Six bytes of ten bits at 74 samples are 4440 samples, so the record ends at 11767 + 4440 =
    // 16207.
    EXPECT_EQ(r.end, 5767u + 6000 + bytes.size() * 10 * 74);
    EXPECT_EQ(r.leader_ms, (6000u + 5767) * 1000 / 44100);  // the folded stretch is in the leader's Mark
}

// One table before and after merging. record_end is the index clean_up_glitches returns: the entry
// whose long mark closes the record, or the last entry if there is none.
struct glitch_case {
    const char* name;
    table_t before;
    std::uint32_t record_end;
    table_t after;
};

void PrintTo(const glitch_case& c, std::ostream* os) { *os << c.name; }

class glitches : public record_decoder, public ::testing::WithParamInterface<glitch_case> {};

TEST_P(glitches, merge_into_their_neighbours)
{
    set_table(GetParam().before);
    EXPECT_EQ(clean_up_glitches(), GetParam().record_end);
    EXPECT_EQ(table(), GetParam().after);
}

// A length of 39 is merged and 40 stays, for marks and spaces alike. In the fourth case 700 + 20 +
// 790 = 1510 makes entry 2 long enough to be a leader, so the walk stops there with an entry still
// behind it. In the last case entry 0 grows to 10020 but is the record's own leader, so the walk
// goes on to entry 1.
INSTANTIATE_TEST_SUITE_P(
    cases, glitches,
    ::testing::Values(
        glitch_case{"mark_of_39_is_merged_into_the_spaces",
                    {{0, 5000, 74}, {5074, 39, 74}, {5187, 74, 74}},
                    1,
                    {{0, 5000, 187}, {5187, 74, 74}}},
        glitch_case{"mark_of_40_stays",
                    {{0, 5000, 74}, {5074, 40, 74}, {5188, 74, 74}},
                    2,
                    {{0, 5000, 74}, {5074, 40, 74}, {5188, 74, 74}}},
        glitch_case{"space_of_39_is_merged_into_the_marks",
                    {{0, 5000, 74}, {5074, 74, 39}, {5187, 74, 74}},
                    1,
                    {{0, 5000, 74}, {5074, 187, 74}}},
        glitch_case{"leader_split_by_a_short_space_is_joined_and_ends_the_record",
                    {{0, 5000, 74}, {5074, 74, 74}, {5222, 700, 20}, {5942, 790, 74}, {6806, 74, 74}},
                    2,
                    {{0, 5000, 74}, {5074, 74, 74}, {5222, 1510, 74}, {6806, 74, 74}}},
        glitch_case{"leader_mark_in_entry_0_grows_but_never_ends_the_record",
                    {{0, 5000, 20}, {5020, 5000, 74}, {10094, 74, 74}},
                    1,
                    {{0, 10020, 74}, {10094, 74, 74}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The clean-up exactly as specified: a removed entry's followers moved down at
// once, entry i examined again with its new neighbour.
std::uint32_t literal_clean_up(table_t& t)
{
    enum { position, mark, space };
    std::uint32_t i = 0;
    // Needs at least one entry, as the result is the last index when no leader stops the walk.
    // Each pass either removes an entry or moves i on, so it ends.
    while (i + 1 < t.size()) {
        std::vector<std::uint64_t>& entry = t[i];
        const std::vector<std::uint64_t> next = t[i + 1];
        // Tested before any merging, so a leader that has just grown long enough stops the walk
        // before it can take in the runs of the next record. Entry 0 is exempt because it is the
        // leader of this one.
        if (i > 0 && entry[mark] > leader_min_len)
            return i;
        // The short mark is tested before the short space, and the order matters when both are
        // short: spaces 30 and 100 around a mark of 20 become one space of 150, not a longer mark.
        if (next[mark] < glitch_len) {
            entry[space] += next[mark] + next[space];
            t.erase(t.begin() + i + 1);
        } else if (entry[space] < glitch_len) {
            entry[mark] += entry[space] + next[mark];
            entry[space] = next[space];
            t.erase(t.begin() + i + 1);
        } else {
            ++i;
        }
    }
    return static_cast<std::uint32_t>(t.size() - 1);
}

// Tables of glitches, bits and leaders in every mix, long and short: the
// clean-up leaves what the specified one leaves and ends where it ends.
TEST_F(record_decoder, cleans_up_as_the_specified_clean_up_does)
{
    // The fixed seed gives the same tables in each run, so a reported round can be repeated.
    std::mt19937 random(17);
    // Values sit on both sides of the glitch limit, and 700 and 1000 can grow into longer marks by
    // merging.
    const std::uint64_t lengths[] = {1, 20, 39, 40, 41, 74, 148, 700, 1000, 1001, 5000};
    for (int round = 0; round < 3000; ++round) {
        table_t before;
        std::uint64_t position = 0;
        // Every tenth round may fill the table up to sample_tbl_size; the others stay at 60
        // entries or fewer, where merges near either end come up more often.
        const std::size_t entries = 1 + random() % (round % 10 == 0 ? sample_tbl_size : 60);
        for (std::size_t k = 0; k < entries; ++k) {
            const std::uint64_t mark = lengths[random() % std::size(lengths)];
            const std::uint64_t space = lengths[random() % std::size(lengths)];
            before.push_back({position, mark, space});
            position += mark + space;
        }
        table_t expected = before;
        const std::uint32_t expected_end = literal_clean_up(expected);
        set_table(before);
        ASSERT_EQ(clean_up_glitches(), expected_end) << "round " << round;
        ASSERT_EQ(table(), expected) << "round " << round;
    }
}

struct estimate_case {
    std::uint32_t rate, record_end, average, bit_len;
};

void PrintTo(const estimate_case& c, std::ostream* os) { *os << c.rate << "_entries_" << c.record_end << "_average_" << c.average; }

class bit_len_estimate : public decoder_test, public ::testing::WithParamInterface<estimate_case> {};

TEST_P(bit_len_estimate, takes_the_average_of_twenty_runs_inside_the_window)
{
    const estimate_case& c = GetParam();
    open_recording(c.rate, {});
    table_t entries;
    // Marks and spaces all have the same length, so the average is that length whichever runs are
    // taken. Entry record_end itself is included, as the closing leader's place in the table.
    for (std::uint32_t i = 0; i <= c.record_end; ++i)
        entries.push_back({i * 2 * c.average, c.average, c.average});
    set_table(entries);
    EXPECT_EQ(estimate_bit_len(c.record_end), c.bit_len);
}

// With record_end 4 the result is 1, the value that makes process_record skip. From 5 to 9 it is
// the standard length, 74 or 37 by rate, whatever the average. From 10 on the average counts if it
// lies within 52 to 87 at 44100 or 26 to 43 at 22050; one sample outside gives the standard length
// again.
INSTANTIATE_TEST_SUITE_P(window, bit_len_estimate,
                         ::testing::Values(estimate_case{44100, 4, 74, 1}, estimate_case{44100, 5, 60, 74},
                                           estimate_case{44100, 9, 60, 74}, estimate_case{44100, 10, 52, 52},
                                           estimate_case{44100, 10, 87, 87}, estimate_case{44100, 10, 51, 74},
                                           estimate_case{44100, 10, 88, 74}, estimate_case{22050, 10, 26, 26},
                                           estimate_case{22050, 10, 43, 43}, estimate_case{22050, 10, 25, 37},
                                           estimate_case{22050, 10, 44, 37}));

TEST_F(record_decoder, decodes_the_byte_fc_with_its_diagnostics)
{
    // The space of 74 is a start bit and the mark of 666 is nine bits, eight ones and the stop
    // bit: 0xFF. Then 222 is a start bit and two zeros, and 518 is six ones and the stop bit. The
    // lowest bit comes first, so that byte is 0xFC. Start and stop bits print no digit here.
    set_table({{0, 5000, 74}, {5074, 666, 222}, {5962, 518, 0}});
    std::uint32_t count = 0;
    std::string out = decode_with_diagnostics(2, 74, &count);
    EXPECT_EQ(decoded(count), (std::vector<std::uint8_t>{0xFF, 0xFC}));
    EXPECT_EQ(out, "Offset 0 ndx 0  74  666 11111111\nByte ff sum 740.\n"
                   "Offset 5074 ndx 1  222 00 518 111111\nByte fc sum 740.\n");
}

struct threshold_case {
    std::uint32_t space;
    std::uint8_t byte;
    std::size_t ones;
};

void PrintTo(const threshold_case& c, std::ostream* os) { *os << "space_" << c.space; }

class bit_threshold : public record_decoder, public ::testing::WithParamInterface<threshold_case> {};

// At 74 samples a bit the threshold is 40: a space of 40 yields no bit, 41 to
// 114 one (the start bit), 115 to 188 two, 189 three.
TEST_P(bit_threshold, decides_how_many_bits_a_run_yields)
{
    // The mark of 740 is ten bits long, enough to fill the byte even when the space yields no bit.
    // Then nine ones are printed instead of eight, though the byte is still 0xFF.
    set_table({{0, 5000, GetParam().space}, {5000 + GetParam().space, 740, 0}});
    std::uint32_t count = 0;
    std::string out = decode_with_diagnostics(1, 74, &count);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(chunk_buf[0], GetParam().byte);
    // Cuts out the digits behind the mark's length. The closing sum may be 740 as well, but a full
    // stop follows it there, so the search cannot match it.
    std::string mark_bits = out.substr(out.find(" 740 ") + 5);
    mark_bits = mark_bits.substr(0, mark_bits.find('\n'));
    EXPECT_EQ(mark_bits, std::string(GetParam().ones, '1')) << out;
}

INSTANTIATE_TEST_SUITE_P(runs, bit_threshold,
                         ::testing::Values(threshold_case{40, 0xFF, 9}, threshold_case{41, 0xFF, 8},
                                           threshold_case{114, 0xFF, 8}, threshold_case{115, 0xFE, 7},
                                           threshold_case{188, 0xFE, 7}, threshold_case{189, 0xFC, 6}));

TEST_F(record_decoder, decodes_a_whole_record_between_two_leaders)
{
    std::vector<std::uint8_t> bytes{0x55, 0x55, 0xFC, 0x00, 0xFF, 0x0A, 0x80, 0x01, 0xE2};
    table_t entries = runs_of_tape({{5000, bytes}}, 5000);
    set_table(entries);
    std::uint32_t record_end = clean_up_glitches();
    // No run here is short enough to merge, so the closing leader is still the last entry.
    ASSERT_EQ(record_end, entries.size() - 1);
    EXPECT_EQ(decoded(decode_bytes(record_end, estimate_bit_len(record_end))), bytes);
}

TEST_F(record_decoder, a_space_that_runs_into_the_tenth_bit_takes_the_whole_next_mark)
{
    // The space of 740 fills all ten places, the stop bit's too, and gives 0x00. The mark of 222
    // is then used up with that byte, so the next one starts at the space of 74 and reads 0xFF
    // from the 666.
    set_table({{0, 5000, 740}, {5740, 222, 74}, {6036, 666, 0}});
    std::uint32_t count = 0;
    decode_with_diagnostics(2, 74, &count);
    EXPECT_EQ(decoded(count), (std::vector<std::uint8_t>{0x00, 0xFF}));
}

TEST_F(record_decoder, keeps_a_last_byte_whose_runs_run_out)
{
    // The second byte gets its start bit and only three ones. Bits enter at the top and move down,
    // so the three stay in the upper places: 0xE0, not 0x07.
    set_table({{0, 5000, 74}, {5074, 666, 74}, {5814, 222, 0}});
    std::uint32_t count = 0;
    decode_with_diagnostics(2, 74, &count);
    EXPECT_EQ(decoded(count), (std::vector<std::uint8_t>{0xFF, 0xE0}));
}

// Two records wait in the table at the end of the samples when the leader
// between them became long enough only by merging.
TEST_F(record_decoder, the_final_call_decodes_every_record_left)
{
    std::vector<std::uint8_t> first{0x55, 0x55, 0xFC, 0x11, 0x22, 0x33, 0x0E};
    std::vector<std::uint8_t> second{0x55, 0x55, 0xFE, 0xA9};
    table_t entries = runs_of_tape({{5000, first}, {2000, second}}, 3000);
    set_table(entries);
    // A class of 0 marks the end of the samples, so this single call has to work through both
    // records.
    period_class = 0;
    write_fsk_table = 1;
    testing::internal::CaptureStderr();
    process_record();
    std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
    std::string hex = contents(hex_file);
    // The last byte appears twice because the checksum computed from the bytes before it is listed
    // after it.
    EXPECT_NE(hex.find(" 55 55 fc 11 22 33 0e 0e ok\n"), std::string::npos) << hex;
    EXPECT_NE(hex.find(" 55 55 fe a9 a9 ok\n"), std::string::npos) << hex;
    std::string fsk = contents(fsk_file);
    EXPECT_EQ(static_cast<std::size_t>(std::count(fsk.begin(), fsk.end(), '\n')), entries.size())
        << "each run is listed once";
    EXPECT_EQ(sample_tbl_ndx, 0u);
}

}  // namespace
