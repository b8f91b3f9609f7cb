// tapefeed when its line goes away or it is stopped: a prompt end, a message
// and a failing status, never a hang.
#include "feed_process.h"
#include "feed_texts.h"
#include "line_fixture.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace {

TEST(feed_faults, a_terminal_that_goes_away_during_playback_ends_it)
{
    temp_dir dir;
    pty_end end;
    write_file(dir / "tape.cas", untitled + data_chunk(0, with_checksum(std::string(49, 'a'))) +
                                     data_chunk(1000, with_checksum(std::string(49, 'b'))));
    process_setup setup;
    setup.work_dir = dir.path();
    feed_process feed({"tape.cas", end.device()}, setup);
    // Unplugged once the second leader has begun, however slowly the program started.
    ASSERT_EQ(feed.read_out_until(peep(0, 600) + peep(1000, 600)), peep(0, 600) + peep(1000, 600));
    std::int64_t unplugged = now_ns();
    end.hang_up();
    program_result r = feed.finish();
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.err, "Cannot write to serial port " + end.device() + ": " + std::strerror(EIO) + "\n");
    EXPECT_EQ(r.out, peep(0, 600) + peep(1000, 600));
    EXPECT_LT(now_ns() - unplugged, 5000 * ns_per_ms);
}

struct stop_case {
    const char* name;
    int sig;
};

void PrintTo(const stop_case& c, std::ostream* os) { *os << c.name; }

// The suite may run as a shell's background job, which ignores SIGINT: the
// program started must get the signal all the same.
class feed_stopped : public ::testing::TestWithParam<stop_case> {
protected:
    void SetUp() override { suite_action = std::signal(GetParam().sig, SIG_IGN); }
    void TearDown() override { std::signal(GetParam().sig, suite_action); }

private:
    void (*suite_action)(int) = SIG_DFL;
};

TEST_P(feed_stopped, during_a_leader_pause_ends_at_once_with_a_message)
{
    temp_dir dir;
    fifo_end end(dir / "line");
    write_file(dir / "tape.cas", untitled + data_chunk(20000, with_checksum("never sent")));
    process_setup setup;
    setup.work_dir = dir.path();
    feed_process feed({"tape.cas", end.device()}, setup);
    // The record's line shows once the leader pause has begun.
    ASSERT_EQ(feed.read_out_until(peep(20000, 600)), peep(20000, 600));
    std::int64_t sent = now_ns();
    feed.send(GetParam().sig);
    program_result r = feed.finish();
    std::int64_t ended = now_ns();

    EXPECT_EQ(r.signal, GetParam().sig);
    EXPECT_EQ(r.err, "\nPlayback interrupted.\n");
    EXPECT_LT(ended - sent, 1000 * ns_per_ms);
    std::string line(16, '\0');
    EXPECT_LE(read(end.read_fd(), line.data(), line.size()), 0) << "nothing was sent";
}

// A terminal takes bytes far faster than a real line sends them; what it still
// holds when playback is stopped is thrown away, not sent after the message.
TEST_P(feed_stopped, during_a_record_discards_what_the_line_still_holds)
{
    temp_dir dir;
    pty_end end;  // nobody reads it while tapefeed plays, so the bytes pile up in the kernel
    std::string image = untitled;
    const int records = 16;
    for (int k = 0; k < records; ++k)
        image += data_chunk(0, with_checksum(std::string(8191, 'q')));
    write_file(dir / "tape.cas", image);
    process_setup setup;
    setup.work_dir = dir.path();
    feed_process feed({"tape.cas", end.device()}, setup);
    feed.read_out_until(peep(0, 600));
    usleep(300000);  // long enough to fill what the kernel can hold and block
    feed.send(GetParam().sig);
    program_result r = feed.finish();
    EXPECT_EQ(r.signal, GetParam().sig);
    EXPECT_EQ(r.err, "\nPlayback interrupted.\n");

    std::string got;
    char buf[65536];
    for (pollfd p{end.read_fd(), POLLIN, 0}; poll(&p, 1, 200) > 0;) {
        ssize_t n = read(end.read_fd(), buf, sizeof buf);
        if (n <= 0)
            break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    // The far end's own input buffer (4 KB) keeps what it had taken in already;
    // the kernel holds some 20 KB for a pseudo-terminal before a write blocks.
    EXPECT_LE(got.size(), 8192u);
}

INSTANTIATE_TEST_SUITE_P(signals, feed_stopped,
                         ::testing::Values(stop_case{"sigint", SIGINT}, stop_case{"sigterm", SIGTERM}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
