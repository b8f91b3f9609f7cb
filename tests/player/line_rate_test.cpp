// What the serial port module sets for a baud rate, and its port table.
#include "serial_port.h"

#include <asm/termbits.h>
#include <gtest/gtest.h>

namespace {

// Both numbers are whole-number quotients of 115200: baud 601 gives divisor 191, and 191 gives
// rate 603. The speed code follows that resulting rate and not the baud asked for, so 50000 ends
// at B57600; BOTHER stands where termbits.h has no constant for the rate.
struct rate_case {
    std::uint32_t baud;
    std::uint32_t divisor;
    std::uint32_t rate;
    unsigned int speed_code;
};

void PrintTo(const rate_case& c, std::ostream* os) { *os << c.baud << " baud"; }

class feed_line_rate : public ::testing::TestWithParam<rate_case> {};

TEST_P(feed_line_rate, is_what_the_uart_divisor_gives)
{
    const rate_case& c = GetParam();
    line_rate got = line_rate_for(c.baud);
    EXPECT_EQ(got.divisor, c.divisor);
    EXPECT_EQ(got.rate, c.rate);
    EXPECT_EQ(got.speed_code, c.speed_code);
}

INSTANTIATE_TEST_SUITE_P(standard_speeds, feed_line_rate,
                         ::testing::Values(rate_case{300, 384, 300, B300}, rate_case{600, 192, 600, B600},
                                           rate_case{1200, 96, 1200, B1200}, rate_case{110, 1047, 110, B110},
                                           rate_case{134, 859, 134, B134}, rate_case{19200, 6, 19200, B19200},
                                           rate_case{115200, 1, 115200, B115200}));

// The divisor drops the remainder, and the line runs at the rate the divisor gives.
INSTANTIATE_TEST_SUITE_P(rates_rounded_by_the_divisor, feed_line_rate,
                         ::testing::Values(rate_case{50000, 2, 57600, B57600}, rate_case{65535, 1, 115200, B115200},
                                           rate_case{601, 191, 603, BOTHER}, rate_case{700, 164, 702, BOTHER},
                                           rate_case{1000, 115, 1001, BOTHER}));

// These divisors give back exactly the rate asked for, so BOTHER comes from the lack of a constant
// alone. Baud 1 needs the divisor 115200, which would not fit in 16 bits.
INSTANTIATE_TEST_SUITE_P(rates_of_no_standard_speed, feed_line_rate,
                         ::testing::Values(rate_case{1, 115200, 1, BOTHER}, rate_case{14400, 8, 14400, BOTHER},
                                           rate_case{28800, 4, 28800, BOTHER}, rate_case{100, 1152, 100, BOTHER}));

TEST(feed_line_rate_zero, has_no_divisor)
{
    // Zero cannot divide 115200, and from 115201 up the quotient is already 0. A divisor of 0 thus
    // marks a rate that cannot be set; the other two fields are not checked for it.
    for (std::uint32_t baud : {0u, 115201u, 230400u, 4000000000u}) {
        SCOPED_TRACE(baud);
        EXPECT_EQ(line_rate_for(baud).divisor, 0u);
    }
}

// The index is the port number less one.
TEST(feed_port_table, maps_com1_to_com4_to_the_first_four_serial_devices)
{
    EXPECT_STREQ(port_devices[0], "/dev/ttyS0");
    EXPECT_STREQ(port_devices[1], "/dev/ttyS1");
    EXPECT_STREQ(port_devices[2], "/dev/ttyS2");
    EXPECT_STREQ(port_devices[3], "/dev/ttyS3");
}

}  // namespace
