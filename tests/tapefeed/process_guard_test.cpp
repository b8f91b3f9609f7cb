// tapefeed started as a service manager, cron or nohup may start it: with
// standard streams closed, a standard output that cannot be written, signals
// ignored.
#include "feed_process.h"
#include "feed_texts.h"
#include "line_fixture.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

const std::string warned_chunk = data_chunk(0, std::string(9000, 'w'));  // a warning on standard error
const std::string warning = "Chunk of 9000 bytes is longer than 8192, passed over.\n";

struct closed_case {
    const char* name;
    std::vector<int> closed;
};

void PrintTo(const closed_case& c, std::ostream* os) { *os << c.name; }

class feed_closed_streams : public ::testing::TestWithParam<closed_case> {};

// The image and the line would otherwise take the lowest free descriptors,
// and the console text would go onto the line.
TEST_P(feed_closed_streams, never_put_console_text_onto_the_line)
{
    temp_dir dir;
    fifo_end end(dir / "line");
    write_file(dir / "tape.cas", chunk("FUJI", 0, "My tape") + warned_chunk + data_chunk(0, "rec"));
    process_setup setup;
    setup.work_dir = dir.path();
    for (int fd : GetParam().closed)
        setup.streams[static_cast<std::size_t>(fd)] = closed_stream;
    line_reader reader(end.read_fd());
    feed_process feed({"tape.cas", end.device()}, setup);
    program_result r = feed.finish();
    EXPECT_EQ(reader.finish().bytes, "rec");
    EXPECT_EQ(r.exit_code, 0) << r.err;
}

INSTANTIATE_TEST_SUITE_P(cases, feed_closed_streams,
                         ::testing::Values(closed_case{"all_three", {0, 1, 2}}, closed_case{"output_and_error", {1, 2}},
                                           closed_case{"input_and_error", {0, 2}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(feed_standard_output, that_cannot_be_written_gives_a_message_and_a_failing_status)
{
    temp_dir dir;
    fifo_end end(dir / "line");
    write_file(dir / "tape.cas", chunk("FUJI", 0, "My tape") + data_chunk(0, with_checksum("re")));
    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    process_setup setup;
    setup.work_dir = dir.path();
    setup.streams[1] = full;
    line_reader reader(end.read_fd());
    feed_process feed({"tape.cas", end.device()}, setup);
    program_result r = feed.finish();
    close(full);
    EXPECT_EQ(reader.finish().bytes, with_checksum("re"));
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.err, "\nCannot write standard output: " + std::string(std::strerror(ENOSPC)) + "\n");
}

struct ignored_case {
    const char* name;
    int sig;
};

void PrintTo(const ignored_case& c, std::ostream* os) { *os << c.name; }

class feed_ignored_signal : public ::testing::TestWithParam<ignored_case> {};

TEST_P(feed_ignored_signal, stays_ignored_and_playback_goes_on)
{
    temp_dir dir;
    fifo_end end(dir / "line");
    write_file(dir / "tape.cas", untitled + data_chunk(400, with_checksum("afte")));
    process_setup setup;
    setup.work_dir = dir.path();
    setup.ignored_signals = {GetParam().sig};
    line_reader reader(end.read_fd());
    feed_process feed({"tape.cas", end.device()}, setup);
    ASSERT_EQ(feed.read_out_until(peep(400, 600)), peep(400, 600));
    feed.send(GetParam().sig);
    program_result r = feed.finish();
    EXPECT_EQ(reader.finish().bytes, with_checksum("afte"));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, peep(400, 600) + end_of_tape);
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(signals, feed_ignored_signal,
                         ::testing::Values(ignored_case{"sighup_under_nohup", SIGHUP},
                                           ignored_case{"sigint_in_a_background_job", SIGINT},
                                           ignored_case{"sigterm", SIGTERM}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
