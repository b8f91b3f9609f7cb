#include "record_checksum.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

// Both forms give one sum: of the bytes before the checksum, or of a whole
// record with its checksum byte last, which the sum leaves out.
TEST(RecordChecksum, AddsWithEndAroundCarryAndLeavesOutTheChecksumByte)
{
    struct checksum_case {
        bytes in;
        std::uint8_t sum;
    };
    for (const checksum_case& c : std::vector<checksum_case>{
             {{0x55, 0x55, 0xFE}, 0xA9},  // 0xAA + 0xFE = 0x1A8, becomes 0xA9
             {{}, 0x00},
             {{0x80, 0x80}, 0x01},        // exactly 256 carries too
             {{0xFF, 0xFF}, 0xFF},
             {{0xFF, 0x01}, 0x01},
             {{0x7F, 0x80}, 0xFF},        // 255 does not
         }) {
        EXPECT_EQ(tape_checksum(c.in), c.sum) << testing::PrintToString(c.in);
        bytes record = c.in;
        record.push_back(0xEE);
        EXPECT_EQ(record_checksum(record.data(), static_cast<std::uint32_t>(record.size())), c.sum)
            << testing::PrintToString(record);
    }
    EXPECT_EQ(record_checksum(nullptr, 0), 0u);
}

}  // namespace
