// The status line of tapefeed: on a terminal as standard error, one line
// rewritten in place; nothing of it anywhere else.
#include "feed_process.h"
#include "feed_texts.h"
#include "line_fixture.h"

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
const std::string two_records = chunk("FUJI", 0, "Demo") + data_chunk(1000, "ab") + data_chunk(100, "cd");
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
    EXPECT_EQ(reader.finish().bytes, "abcd");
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
    EXPECT_EQ(reader.finish().bytes, "abcd");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, two_records_out);
    EXPECT_EQ(r.err, "");
}

}  // namespace
