// tapefeed when its line goes away or it is stopped: a prompt end, a message
// and a failing status, never a hang.
#include "feed_process.h"
#include "feed_texts.h"
#include "line_fixture.h"
#include "system_calls.h"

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

// A lasting read error in the image is no end of the tape: the records read
// before it are played, then the run fails, naming the image and the reason.
TEST(feed_faults, a_failing_disk_stops_playback_with_the_reason)
{
    SKIP_WITHOUT_STRACE();
    temp_dir dir;
    std::string image = untitled + baud_chunk(57600);
    const int records = 10;
    auto record = [](int k) { return with_checksum(std::string(999, static_cast<char>('a' + k))); };
    for (int k = 0; k < records; ++k)
        image += data_chunk(0, record(k));
    write_file(dir / "tape.cas", image);
    // The first read takes the start of the file to see that it is an image;
    // playback reads it again from the start, and its second read fails.
    program_result r = run_traced(failing_reads_of(dir / "tape.cas", 3), TAPEFEED_PATH, {"tape.cas", "capture.bin"},
                                  in_dir(dir));
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.err, "Cannot read cassette image file tape.cas: Input/output error\n");
    EXPECT_EQ(r.out.find(end_of_tape), std::string::npos) << r.out;
    std::size_t played = 0;
    for (std::size_t at = 0; (at = r.out.find(peep(0, 57600), at)) != std::string::npos; at += 1)
        ++played;
    EXPECT_GE(played, 1u);
    EXPECT_LT(played, static_cast<std::size_t>(records));
    std::string sent;
    for (std::size_t k = 0; k < played; ++k)
        sent += record(static_cast<int>(k));
    EXPECT_EQ(read_file(dir / "capture.bin"), sent) << "every record announced, whole, and nothing after";
}

struct shown_case {
    const char* name;
    bool terminal;
    const char* shown;
};

void PrintTo(const shown_case& c, std::ostream* os) { *os << c.name; }

class description_shown : public ::testing::TestWithParam<shown_case> {};

// A description may hold anything, escape sequences too; a terminal is not
// to act on them, while a file or a pipe gets the bytes as they are.
TEST_P(description_shown, escaped_on_a_terminal_only)
{
    temp_dir dir;
    write_file(dir / "tape.cas", chunk("FUJI", 0, "A\x1b[2JRED\a\x9b" "1m"));
    run_options options = in_dir(dir);
    options.output_on_terminal = GetParam().terminal;
    program_result r = run_program(TAPEFEED_PATH, {"tape.cas", "capture.bin"}, options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "Serial port capture.bin is a new file, not a serial device: the bytes go into it.\n" +
                         std::string(GetParam().shown) + "\n" + end_of_tape);
}

INSTANTIATE_TEST_SUITE_P(streams, description_shown,
                         ::testing::Values(shown_case{"on_a_terminal", true, "A\\033[2JRED\\a\\2331m"},
                                           shown_case{"through_a_pipe", false, "A\x1b[2JRED\a\x9b" "1m"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
