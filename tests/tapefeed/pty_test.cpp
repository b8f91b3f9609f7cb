// The terminal settings that tapefeed leaves on a pseudo-terminal.
#include "feed_texts.h"
#include "line_fixture.h"
#include "line_settings.h"

#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

class feed_pty : public line_test {
protected:
    pty_end end;

    // Settings that the player must change, and a stop bit setting that it must keep.
    // (A pseudo-terminal itself always has 8 data bits and no parity.)
    void start_from_a_cooked_line()
    {
        line_settings before = read_line_settings(end.terminal_fd());
        before.iflag |= IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK;
        before.oflag |= OPOST | ONLCR | OCRNL;
        before.cflag &= ~(CBAUD | CLOCAL);
        before.cflag |= CSTOPB | CRTSCTS | HUPCL | B9600;
        before.lflag |= ECHO | ECHONL | ICANON | ISIG | IEXTEN;
        before.ospeed = 9600;
        before.vmin = 0;
        before.vtime = 5;
        write_line_settings(end.terminal_fd(), before);
    }

    // Waits until the player has set the line to its first rate, 600 baud.
    void wait_for_the_line_set_up()
    {
        for (int waited = 0; waited < 5000 && read_line_settings(end.terminal_fd()).ospeed != 600; ++waited)
            usleep(1000);
    }
};

TEST_F(feed_pty, leaves_a_raw_line_without_flow_control_or_hang_up_and_keeps_the_stop_bits)
{
    start_from_a_cooked_line();
    feed_result r = feed(end, untitled + data_chunk(0, "\n\r\x11\x13\n"));
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_EQ(r.got.bytes, "\n\r\x11\x13\n");

    line_settings after = read_line_settings(end.terminal_fd());
    EXPECT_EQ(after.oflag & OPOST, 0u);
    EXPECT_EQ(after.iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK), 0u);
    EXPECT_EQ(after.lflag & (ECHO | ECHONL | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(after.vmin, 1);
    EXPECT_EQ(after.vtime, 0);
    EXPECT_EQ(after.cflag & CSTOPB, static_cast<unsigned>(CSTOPB));
    EXPECT_EQ(after.cflag & (CRTSCTS | HUPCL), 0u);
    EXPECT_EQ(after.cflag & CLOCAL, static_cast<unsigned>(CLOCAL));
    EXPECT_EQ(speed_code(after), static_cast<unsigned>(B600));
}

TEST_F(feed_pty, never_sends_back_what_the_far_end_sends_during_a_leader)
{
    start_from_a_cooked_line();
    std::thread atari([this] {
        wait_for_the_line_set_up();
        const std::string noise = "hello\r\nworld\n\x03\x11\x13\x1A\x04";
        EXPECT_EQ(write(end.read_fd(), noise.data(), noise.size()), static_cast<ssize_t>(noise.size()));
    });
    feed_result r = feed(end, untitled + data_chunk(500, "rec"));
    atari.join();
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_EQ(r.got.bytes, "rec");
    EXPECT_EQ(r.run.out, peep(500, 600) + end_of_tape);
}

struct rate_case {
    const char* name;
    std::string image;
    unsigned int speed_code;
    unsigned int ospeed;
    std::string err;
};

void PrintTo(const rate_case& c, std::ostream* os) { *os << c.name; }

class feed_pty_rate : public feed_pty, public ::testing::WithParamInterface<rate_case> {};

TEST_P(feed_pty_rate, is_set_as_the_divisor_gives_it)
{
    start_from_a_cooked_line();
    feed_result r = feed(end, untitled + GetParam().image);
    EXPECT_EQ(r.run.exit_code, 0);
    EXPECT_EQ(r.run.err, GetParam().err);
    line_settings after = read_line_settings(end.terminal_fd());
    EXPECT_EQ(speed_code(after), GetParam().speed_code);
    EXPECT_EQ(after.ospeed, GetParam().ospeed);
}

INSTANTIATE_TEST_SUITE_P(
    rates, feed_pty_rate,
    ::testing::Values(rate_case{"no_baud_chunk", "", B600, 600, ""},
                      rate_case{"baud_300", baud_chunk(300), B300, 300, ""},
                      rate_case{"baud_300_then_1200", baud_chunk(300) + baud_chunk(1200), B1200, 1200, ""},
                      rate_case{"baud_50000_by_divisor_2", baud_chunk(50000), B57600, 57600, ""},
                      rate_case{"baud_700_by_divisor_164", baud_chunk(700), arbitrary_speed_code, 702, ""},
                      rate_case{"baud_14400", baud_chunk(14400), arbitrary_speed_code, 14400, ""},
                      rate_case{"baud_0_kept_at_600", baud_chunk(0), B600, 600,
                                "Cannot set baudrate 0, keeping the rate already set.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
