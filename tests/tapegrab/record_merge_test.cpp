#include "record_merge.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr std::uint32_t rate = 10000;  // samples per second; records here are 1000 samples long

const std::vector<std::uint8_t> good_bytes{0x55, 0x55, 0x01, 0xab};
const std::vector<std::uint8_t> other_good_bytes{0x55, 0x55, 0x02, 0xac};
const std::vector<std::uint8_t> bad_bytes{0x55, 0x55, 0x01, 0xac};
const std::vector<std::uint8_t> unsynced_bytes{0x12, 0x12, 0x24};  // its checksum holds

decoded_record found_by_default(std::uint64_t position, const std::vector<std::uint8_t>& bytes,
                                std::uint64_t length = 1000)
{
    decoded_record d;
    d.leader_start = position - 2500;
    d.first_start_bit = position;
    d.end = position + length;
    d.leader_ms = 9999;  // as the default decoder measures it, folds and all
    d.bytes = bytes;
    return d;
}

decoded_record found_by_rescue(std::uint64_t position, const std::vector<std::uint8_t>& bytes,
                               reading_doubt doubt = reading_doubt::none, bool tape = true)
{
    decoded_record r;
    r.leader_start = position - 2600;
    r.first_start_bit = position;
    r.end = position + 1000;
    r.leader_ms = 260;
    r.bytes = bytes;
    r.reader = record_reader::rescue_decoder;
    r.doubt = doubt;
    r.sounds_like_tape = tape;
    return r;
}

// What the merge keeps, a word a record: D or R for the decoder it comes from,
// + when verified or - and why not, @ and the position; then the noise dropped.
std::string summary(const merged_timeline& merged)
{
    std::string s;
    for (const merged_record& m : merged.records)
        s += std::string(m.record.reader == record_reader::rescue_decoder ? "R" : "D") +
             (m.good() ? "+" : std::string("-(") + reason_text(m.why_bad) + ")") + "@" +
             std::to_string(m.record.first_start_bit) + " ";
    return s + "noise " + std::to_string(merged.noise_stretches);
}

struct merge_case {
    const char* name;
    std::vector<decoded_record> by_default;
    std::vector<decoded_record> by_rescue;
    std::string kept;
};

void PrintTo(const merge_case& c, std::ostream* out) { *out << c.name; }

class merge : public ::testing::TestWithParam<merge_case> {};

TEST_P(merge, keeps_one_reading_a_record_in_tape_order)
{
    const merge_case& c = GetParam();
    EXPECT_EQ(summary(merge_records(c.by_default, c.by_rescue, rate)), c.kept);
}

INSTANTIATE_TEST_SUITE_P(
    cases, merge,
    ::testing::Values(
        merge_case{"a_default_record_the_rescue_reads_alike_stays",
                   {found_by_default(5000, good_bytes)}, {found_by_rescue(5010, good_bytes)}, "D+@5000 noise 0"},
        merge_case{"a_default_record_read_by_it_alone_is_not_verified",
                   {found_by_default(5000, good_bytes)}, {}, "D-(read by the default decoder alone)@5000 noise 0"},
        merge_case{"a_verified_rescued_record_takes_the_place_of_a_default_reading_that_differs",
                   {found_by_default(5000, other_good_bytes)}, {found_by_rescue(5010, good_bytes)}, "R+@5010 noise 0"},
        merge_case{"the_default_reading_confirms_a_rescued_one_with_unclear_bits",
                   {found_by_default(5000, good_bytes)},
                   {found_by_rescue(5010, good_bytes, reading_doubt::uncertain_bits)}, "D+@5000 noise 0"},
        merge_case{"a_bad_default_record_gives_way_to_a_verified_rescued_one",
                   {found_by_default(5000, bad_bytes)}, {found_by_rescue(5010, good_bytes)}, "R+@5010 noise 0"},
        merge_case{"where_neither_is_verified_the_reading_whose_checksum_holds_stays",
                   {found_by_default(5000, bad_bytes)},
                   {found_by_rescue(5010, other_good_bytes, reading_doubt::uncertain_bits)},
                   "R-(uncertain bits)@5010 noise 0"},
        merge_case{"where_both_fail_the_rescued_reading_stays",
                   {found_by_default(5000, bad_bytes)}, {found_by_rescue(5010, bad_bytes)}, "R-(checksum)@5010 noise 0"},
        merge_case{"bits_lost_in_a_dropout_stay_in_doubt_though_the_default_reads_them_alike",
                   {found_by_default(5000, good_bytes)}, {found_by_rescue(5010, good_bytes, reading_doubt::signal_lost)},
                   "R-(signal lost)@5010 noise 0"},
        merge_case{"a_record_cut_short_stays_in_doubt_though_the_default_reads_it_alike",
                   {found_by_default(5000, good_bytes)}, {found_by_rescue(5010, good_bytes, reading_doubt::cut_short)},
                   "R-(cut short)@5010 noise 0"},
        merge_case{"channels_that_differ_leave_a_record_in_doubt",
                   {}, {found_by_rescue(5010, good_bytes, reading_doubt::readings_differ)},
                   "R-(two readings differ)@5010 noise 0"},
        merge_case{"the_sync_pattern_alone_holds_no_data",
                   {}, {found_by_rescue(5000, {0x55, 0x55, 0x55, 0x55, 0x55})}, "R-(no data)@5000 noise 0"},
        merge_case{"a_default_reading_without_sync_bytes_where_no_tape_is_heard_is_noise",
                   {found_by_default(5000, unsynced_bytes)}, {}, "noise 1"},
        merge_case{"a_default_reading_without_sync_bytes_over_a_tape_stays",
                   {found_by_default(5000, unsynced_bytes)},
                   {found_by_rescue(20000, good_bytes), found_by_rescue(5010, unsynced_bytes)},
                   "R-(no sync bytes)@5010 R+@20000 noise 0"},
        merge_case{"a_default_reading_with_sync_bytes_stays_wherever_it_lies",
                   {found_by_default(5000, bad_bytes)}, {}, "D-(checksum)@5000 noise 0"},
        merge_case{"a_rescued_reading_that_sounds_like_no_tape_is_noise",
                   {}, {found_by_rescue(5000, bad_bytes, reading_doubt::uncertain_bits, false)}, "noise 1"},
        merge_case{"a_reading_without_sync_bytes_inside_a_leader_is_noise",
                   {found_by_default(18000, unsynced_bytes, 300)}, {found_by_rescue(20000, good_bytes)},
                   "R+@20000 noise 0"},
        merge_case{"noise_in_one_place_is_one_stretch",
                   {found_by_default(1000, unsynced_bytes), found_by_default(30000, unsynced_bytes)},
                   {found_by_rescue(1100, unsynced_bytes, reading_doubt::uncertain_bits, false)}, "noise 2"},
        merge_case{"the_pieces_of_a_record_the_default_split_give_way_together",
                   {found_by_default(5000, bad_bytes), found_by_default(5600, bad_bytes)},
                   {found_by_rescue(5000, good_bytes)}, "R+@5000 noise 0"},
        merge_case{"a_reading_across_a_verified_record_is_no_second_record",
                   {found_by_default(5700, bad_bytes, 3000)}, {found_by_rescue(5000, good_bytes)}, "R+@5000 noise 0"},
        merge_case{"a_default_record_just_past_the_rescued_one_stays",
                   {found_by_default(6300, bad_bytes)}, {found_by_rescue(5000, good_bytes)},
                   "R+@5000 D-(checksum)@6300 noise 0"},
        merge_case{"records_come_out_in_tape_order",
                   {found_by_default(9000, good_bytes), found_by_default(3000, bad_bytes)},
                   {found_by_rescue(1000, other_good_bytes), found_by_rescue(3005, good_bytes),
                    found_by_rescue(9010, good_bytes)},
                   "R+@1000 R+@3005 D+@9000 noise 0"}),
    ::testing::PrintToStringParamName());

TEST(merge_result, a_default_record_takes_the_leader_the_rescue_decoder_measured)
{
    decoded_record d = found_by_default(5000, good_bytes);
    merged_timeline alone = merge_records({d}, {}, rate);
    ASSERT_EQ(alone.records.size(), 1u);
    EXPECT_EQ(alone.records[0].record.leader_ms, 250u);  // from its first start bit back to its leader's start

    merged_timeline both = merge_records({d}, {found_by_rescue(5010, good_bytes)}, rate);
    ASSERT_EQ(both.records.size(), 1u);
    EXPECT_EQ(both.records[0].record.reader, record_reader::default_decoder);
    EXPECT_EQ(both.records[0].record.leader_ms, 259u);  // 5000 - (5010 - 2600) samples
    EXPECT_EQ(both.records[0].record.bytes, good_bytes);
}

TEST(merge_result, a_rescued_record_keeps_its_own_leader_and_bytes)
{
    merged_timeline merged = merge_records({}, {found_by_rescue(5000, good_bytes)}, rate);
    ASSERT_EQ(merged.records.size(), 1u);
    EXPECT_EQ(merged.records[0].record.leader_ms, 260u);
    EXPECT_EQ(merged.records[0].record.bytes, good_bytes);
}

}  // namespace
