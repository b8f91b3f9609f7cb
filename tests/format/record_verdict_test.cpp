#include "record_verdict.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct verdict_case {
    std::vector<std::uint8_t> bytes;
    bool checksum;  // default mode's ok
    bool sync;      // rescue mode's ok
};

TEST(record_verdict, each_mode_says_ok_by_its_own_rule)
{
    for (const verdict_case& c : std::vector<verdict_case>{
             {{0x55, 0x55, 0xfe, 0xa9}, true, true},
             {{0x55, 0x55, 0xfe, 0xa8}, false, false},
             {{0x55, 0x55, 0xaa}, true, true},
             {{0x55, 0x55}, true, false},          // the sync bytes alone: the second is the sum of the first
             {{0x55, 0x54, 0xa9}, true, false},    // its checksum holds, the sync bytes do not
             {{0x12, 0x12, 0x24}, true, false},
             {{0x00}, true, false},                // one byte: the checksum of nothing is 0
             {{0x07}, false, false},
             {{}, false, false},
         }) {
        EXPECT_EQ(checksum_holds(c.bytes), c.checksum) << testing::PrintToString(c.bytes);
        EXPECT_EQ(sync_and_checksum_hold(c.bytes), c.sync) << testing::PrintToString(c.bytes);
    }
}

}  // namespace
