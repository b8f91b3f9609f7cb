// The status line of tapefeed: on a terminal as standard error, one line
// rewritten in place; nothing of it anywhere else.
#include "feed_process.h"
#include "feed_texts.h"
#include "line_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

namespace {

std::string status(int record, int of, const std::string& played, const std::string& left)
{
    return "\rRecord " + std::to_string(record) + " of " + std::to_string(of) + ", " + played + " played, " + left +
           " left\033[K";
}

const std::string erased = "\r\033[K";

// Two records at 600 baud: 1000 + 33 ms, then 100 + 33 ms.
const std::string two_records =
    chunk("FUJI", 0, "Demo") + data_chunk(1000, with_checksum("a")) + data_chunk(100, with_checksum("c"));
const std::string two_records_out = "Demo\n" + peep(1000, 600) + peep(100, 600) + end_of_tape;

TEST(feed_status_line, on_a_terminal_shows_the_record_and_the_times_and_is_cleared_at_the_end)
{
    temp_dir dir;
    fifo_end end(dir / "line");
    write_file(dir / "tape.cas", two_records);
    int terminal = -1, screen = -1;
    ASSERT_EQ(openpty(&screen, &terminal, nullptr, nullptr, nullptr), 0);
    process_setup setup;
    setup.work_dir = dir.path();
    setup.streams[2] = terminal;
    line_reader reader(end.read_fd());
    feed_process feed({"tape.cas", end.device()}, setup);
    program_result r = feed.finish();
    EXPECT_EQ(reader.finish().bytes, with_checksum("a") + with_checksum("c"));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, two_records_out);

    std::string shown;
    char buf[4096];
    for (pollfd p{screen, POLLIN, 0}; poll(&p, 1, 100) > 0;) {
        ssize_t got = read(screen, buf, sizeof buf);
        if (got <= 0)
            break;
        shown.append(buf, static_cast<std::size_t>(got));
    }
    close(screen);
    close(terminal);
    EXPECT_EQ(shown, status(1, 2, "0:00", "0:01") + status(1, 2, "0:01", "0:00") + erased +
                         status(2, 2, "0:01", "0:00") + status(2, 2, "0:01", "0:00") + erased);
}

TEST(feed_status_line, is_not_written_when_standard_error_is_a_pipe)
{
    temp_dir dir;
    fifo_end end(dir / "line");
    write_file(dir / "tape.cas", two_records);
    line_reader reader(end.read_fd());
    program_result r = run_program(TAPEFEED_PATH, {"tape.cas", end.device()}, in_dir(dir));
    EXPECT_EQ(reader.finish().bytes, with_checksum("a") + with_checksum("c"));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, two_records_out);
    EXPECT_EQ(r.err, "");
}

// A long leader must not look like a hang: the line is rewritten at least
// once a second while it lasts.
TEST(feed_status_line, is_rewritten_every_second_of_a_leader)
{
    temp_dir dir;
    fifo_end end(dir / "line");
    write_file(dir / "tape.cas", untitled + data_chunk(3000, with_checksum("x")));
    int terminal = -1, screen = -1;
    ASSERT_EQ(openpty(&screen, &terminal, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(fcntl(screen, F_SETFL, fcntl(screen, F_GETFL) | O_NONBLOCK), 0);
    line_reader shown(screen);
    process_setup setup;
    setup.work_dir = dir.path();
    setup.streams[2] = terminal;
    line_reader line(end.read_fd());
    feed_process feed({"tape.cas", end.device()}, setup);
    program_result r = feed.finish();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(line.finish().bytes, with_checksum("x"));
    usleep(100000);  // the last of the screen's bytes on their way
    received screen_got = shown.finish();
    close(screen);
    close(terminal);

    std::vector<std::string> played;
    std::vector<std::int64_t> when;
    const std::string start = "\rRecord 1 of 1, ";
    for (std::size_t at = screen_got.bytes.find(start); at != std::string::npos;
         at = screen_got.bytes.find(start, at + 1)) {
        played.push_back(screen_got.bytes.substr(at + start.size(), 4));
        when.push_back(screen_got.ns[at]);
    }
    EXPECT_EQ(played, (std::vector<std::string>{"0:00", "0:01", "0:02", "0:03"})) << screen_got.bytes;
    for (std::size_t i = 1; i < when.size(); ++i)
        EXPECT_LT(when[i] - when[i - 1], 1250 * ns_per_ms) << "rewrite " << i;
    ASSERT_FALSE(when.empty());
    EXPECT_GE(when.back() - when.front(), 2900 * ns_per_ms);
}

}  // namespace
