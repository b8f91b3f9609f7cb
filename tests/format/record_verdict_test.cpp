#include "record_verdict.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct verdict_case {
    std::vector<std::uint8_t> bytes;
    bool checksum;  // default mode's ok
    bool record;    // rescue mode's: sync bytes, data and checksum
};

TEST(record_verdict, each_mode_says_ok_by_its_own_rule)
{
    for (const verdict_case& c : std::vector<verdict_case>{
             {{0x55, 0x55, 0xfe, 0xa9}, true, true},
             {{0x55, 0x55, 0xfe, 0xa8}, false, false},
             {{0x55, 0x55, 0xaa}, true, false},              // nothing between the sync bytes and the checksum
             {{0x55, 0x55, 0x55, 0x55, 0x55}, true, false},  // the sync pattern alone, as an alternation of the tones reads
             {{0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}, true, false},
             {{0x55, 0x55, 0x55, 0x00, 0xff}, true, true},   // some byte is not the pattern's
             {{0x55, 0x55}, true, false},                    // the sync bytes alone: the second is the sum of the first
             {{0x55, 0x54, 0x01, 0xaa}, true, false},        // its checksum holds, the sync bytes do not
             {{0x12, 0x12, 0x24}, true, false},
             {{0x00}, true, false},                          // one byte: the checksum of nothing is 0
             {{0x07}, false, false},
             {{}, false, false},
         }) {
        EXPECT_EQ(checksum_holds(c.bytes), c.checksum) << testing::PrintToString(c.bytes);
        EXPECT_EQ(sync_data_and_checksum_hold(c.bytes), c.record) << testing::PrintToString(c.bytes);
        EXPECT_EQ(verified(c.bytes, reading_doubt::none), c.record) << testing::PrintToString(c.bytes);
        for (reading_doubt doubt : {reading_doubt::uncertain_bits, reading_doubt::signal_lost, reading_doubt::cut_short,
                                    reading_doubt::readings_differ, reading_doubt::unjudged})
            EXPECT_FALSE(verified(c.bytes, doubt)) << testing::PrintToString(c.bytes);
    }
}

struct doubt_case {
    const char* name;
    std::vector<std::uint32_t> doubtful;  // bit i is bit i % 8 of byte i / 8
    bool certain;
};

// The record 55 55 0f 00 c0 7a: 0x55 + 0x55 + 0x0f + 0xc0 = 0x179, the carry added back in 0x7a.
// Bit i is bit i % 8 of byte i / 8: 16 to 23 are 0x0f's, 24 to 31 0x00's, 40 to 47 the checksum's.
// Bits not heard at all: the reading is certain when no misreading of them keeps the
// checksum holding and few of its values are as easily reached (a whole byte unheard
// spends the checksum on it, and nothing is left to check).
TEST(record_verdict, bits_not_heard_leave_it_certain_only_while_the_checksum_still_checks)
{
    const std::vector<std::uint8_t> bytes{0x55, 0x55, 0x0f, 0x00, 0xc0, 0x7a};
    ASSERT_TRUE(checksum_holds(bytes));
    for (const doubt_case& c : std::vector<doubt_case>{
             {"none", {}, true},
             {"one_bit", {17}, true},
             {"a_whole_byte", {16, 17, 18, 19, 20, 21, 22, 23}, false},
             {"a_byte_of_zeros_that_may_be_all_ones", {24, 25, 26, 27, 28, 29, 30, 31}, false},
             {"one_bit_in_two_bytes_read_apart", {16, 24}, false},  // one may have fallen as the other rose
             {"one_bit_in_two_bytes_read_alike", {0, 16}, true},
             {"a_bit_twice_against_the_next_one", {24, 32, 17}, false},  // +1 +1 -2
             {"a_data_bit_and_the_checksum_bit_read_alike", {24, 40}, false},  // both may have risen
             {"bit_7_twice_against_bit_0", {23, 31, 16}, false},  // +128 +128 is 1 with the carry added back
             {"bit_7_twice_and_bit_0_read_alike", {23, 31, 24}, true},
         })
    {
        std::vector<doubtful_bit> unheard;
        for (std::uint32_t bit : c.doubtful)
            unheard.push_back({bit, 0.5});
        const likeliest_reading likeliest = likeliest_with_checksum(bytes, unheard);
        EXPECT_EQ(likeliest.wrong_chance < certain_wrong_chance, c.certain) << c.name;
        EXPECT_EQ(likeliest.bytes, bytes) << c.name;
    }
}

struct correction_case {
    const char* name;
    std::vector<std::uint8_t> read;
    std::vector<doubtful_bit> doubtful;
    std::vector<std::uint8_t> likeliest;
    bool certain;
};

// The same record read with bits wrong: the checksum sets a faint bit whose flip is the
// only likely way to make it hold, never one of two that are as likely as each other.
TEST(record_verdict, the_checksum_sets_a_faint_bit_only_when_no_other_misreading_is_as_likely)
{
    const std::vector<std::uint8_t> good{0x55, 0x55, 0x0f, 0x00, 0xc0, 0x7a};
    for (const correction_case& c : std::vector<correction_case>{
             {"one_faint_bit_flipped", {0x55, 0x55, 0x0d, 0x00, 0xc0, 0x7a}, {{17, 0.2}, {30, 1e-6}}, good, true},
             {"a_faint_checksum_bit", {0x55, 0x55, 0x0f, 0x00, 0xc0, 0x7b}, {{40, 0.3}, {20, 1e-4}}, good, true},
             {"two_bits_as_faint_either_of_which_mends_it", {0x55, 0x55, 0x0d, 0x00, 0xc0, 0x7a}, {{17, 0.2}, {25, 0.2}},
              {0x55, 0x55, 0x0f, 0x00, 0xc0, 0x7a}, false},
             {"no_doubtful_bit_mends_it", {0x55, 0x55, 0x0d, 0x00, 0xc0, 0x7a}, {{16, 0.2}}, {0x55, 0x55, 0x0d, 0x00, 0xc0, 0x7a}, false},
             {"a_holding_reading_with_two_faint_bits_that_may_cancel", good, {{16, 0.05}, {24, 0.05}}, good, false},
             {"a_holding_reading_with_faint_bits_that_cannot_cancel", good, {{16, 0.3}, {17, 0.3}, {0, 0.3}}, good, true},
         }) {
        const likeliest_reading likeliest = likeliest_with_checksum(c.read, c.doubtful);
        EXPECT_EQ(likeliest.bytes, c.likeliest) << c.name;
        EXPECT_EQ(likeliest.wrong_chance < certain_wrong_chance, c.certain) << c.name << " " << likeliest.wrong_chance;
    }
}

}  // namespace
