#include "record_merge.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr std::uint32_t rate = 10000;  // samples per second; records here are 1000 samples long

const std::vector<std::uint8_t> good_bytes{0x55, 0x55, 0xaa};
const std::vector<std::uint8_t> bad_bytes{0x55, 0x55, 0xab};
const std::vector<std::uint8_t> unsynced_bytes{0x12, 0x12, 0x24};  // its checksum holds

decoded_record found_by_default(std::uint64_t position, const std::vector<std::uint8_t>& bytes)
{
    decoded_record d;
    d.first_start_bit = position;
    d.end = position + 1000;
    d.leader_ms = 250;
    d.bytes = bytes;
    return d;
}

decoded_record found_by_rescue(std::uint64_t position, bool good)
{
    decoded_record r;
    r.first_start_bit = position;
    r.end = position + 1000;
    r.leader_ms = 260;
    r.bytes = good ? good_bytes : bad_bytes;
    r.reader = record_reader::rescue_decoder;
    return r;
}

// What the merge keeps, one letter a record: D or R for the decoder it comes
// from, then + for good or - for not, then @ and the position.
std::string summary(const std::vector<merged_record>& merged)
{
    std::string s;
    for (const merged_record& m : merged)
        s += std::string(m.record.reader == record_reader::rescue_decoder ? "R" : "D") + (m.good ? "+" : "-") + "@" +
             std::to_string(m.record.first_start_bit) + " ";
    return s;
}

struct merge_case {
    const char* name;
    std::vector<decoded_record> by_default;
    std::vector<decoded_record> by_rescue;
    std::string kept;
};

void PrintTo(const merge_case& c, std::ostream* out) { *out << c.name; }

class merge : public ::testing::TestWithParam<merge_case> {};

TEST_P(merge, keeps_what_each_place_reads_best_in_tape_order)
{
    const merge_case& c = GetParam();
    EXPECT_EQ(summary(merge_records(c.by_default, c.by_rescue, rate)), c.kept);
}

INSTANTIATE_TEST_SUITE_P(
    cases, merge,
    ::testing::Values(
        merge_case{"a_good_default_record_stays_in_place",
                   {found_by_default(5000, good_bytes)}, {found_by_rescue(5010, true)}, "D+@5000 "},
        merge_case{"a_bad_default_record_gives_way_to_a_good_rescued_one",
                   {found_by_default(5000, bad_bytes)}, {found_by_rescue(5010, true)}, "R+@5010 "},
        merge_case{"where_neither_is_good_the_default_record_stays",
                   {found_by_default(5000, bad_bytes)}, {found_by_rescue(5010, false)}, "D-@5000 "},
        merge_case{"a_default_record_without_sync_bytes_is_not_good",
                   {found_by_default(5000, unsynced_bytes)}, {}, "D-@5000 "},
        merge_case{"a_stretch_the_default_missed_takes_the_rescued_record",
                   {found_by_default(1000, good_bytes)}, {found_by_rescue(1000, true), found_by_rescue(5000, true)},
                   "D+@1000 R+@5000 "},
        merge_case{"a_record_only_the_rescue_found_goes_in_even_when_bad",
                   {}, {found_by_rescue(5000, false)}, "R-@5000 "},
        merge_case{"the_pieces_of_a_record_the_default_split_give_way_together",
                   {found_by_default(5000, bad_bytes), found_by_default(5600, bad_bytes)},
                   {found_by_rescue(5000, true)}, "R+@5000 "},
        merge_case{"a_default_record_just_past_the_rescued_one_stays",
                   {found_by_default(6300, bad_bytes)}, {found_by_rescue(5000, true)}, "R+@5000 D-@6300 "},
        merge_case{"records_come_out_in_tape_order",
                   {found_by_default(9000, good_bytes), found_by_default(3000, bad_bytes)},
                   {found_by_rescue(1000, true), found_by_rescue(3005, true)}, "R+@1000 R+@3005 D+@9000 "}),
    ::testing::PrintToStringParamName());

TEST(merge_result, carries_the_rescued_records_leader_and_bytes)
{
    std::vector<merged_record> merged = merge_records({}, {found_by_rescue(5000, true)}, rate);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].record.leader_ms, 260u);
    EXPECT_EQ(merged[0].record.bytes, good_bytes);
}

}  // namespace
