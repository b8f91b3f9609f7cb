// tapefeed's --line-log: what it writes, where it may write it, and what it
// refuses before anything is played.
#include "feed_texts.h"
#include "line_fixture.h"
#include "line_log_reading.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

namespace {

// Runs the built program with --line-log and checks the events in the log, the messages, the exit
// status and the files left behind. The fixture puts this tape into a fresh directory before each
// test, and the parameterized refusals build on the same fixture. The tape mixes records, a rate
// that can be set, one that cannot and a signal, so that a single playback produces each kind of
// event expected below. Logs are compared as event names and values, with the times left out.
const std::string tape = untitled + data_chunk(5, "AB") + baud_chunk(700) + baud_chunk(0) + data_chunk(0, "\xFF") +
                         chunk("fsk ", 2, fsk_body({10, 20}));

// Times differ from run to run, so they are dropped. An event with a value becomes "byte 41", one
// without just "mark", with no trailing space.
std::vector<std::string> events_without_times(const std::string& log)
{
    std::vector<std::string> events;
    for (const line_event& e : read_line_log(log))
        events.push_back(e.value.empty() ? e.name : e.name + " " + e.value);
    return events;
}

class feed_line_log : public ::testing::Test {
protected:
    temp_dir dir;
    void SetUp() override { write_file(dir / "tape.cas", tape); }
};

TEST_F(feed_line_log, notes_each_rate_set_each_pause_each_byte_each_level_and_the_end)
{
    // The old text has to be gone: if the new log were appended to it, the exact comparison of
    // events below would fail.
    write_file(dir / "line.log", "an older log, longer than the new one will be at its start\n");
    program_result r = run_program(TAPEFEED_PATH, {"tape.cas", "capture.bin", "--line-log", "line.log"}, in_dir(dir));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Only the payloads of the two records reach the file; the signal adds no bytes to it.
    EXPECT_EQ(read_file(dir / "capture.bin"), "AB\xFF");
    // 700 baud is 702 on the line; a rate of 0 cannot be set and leaves 702.
    const std::vector<std::string> expected{"rate 600", "pause 5", "byte 41", "byte 42", "rate 702",
                                            "pause 0",  "byte FF", "pause 2", "space",   "mark",
                                            "end"};
    // The starting rate of 600 is logged though no chunk asks for it. Bytes are in hexadecimal, so
    // A is 41, and the signal's two durations give one level each, space first.
    EXPECT_EQ(events_without_times(read_file(dir / "line.log")), expected);
}

TEST_F(feed_line_log, is_written_for_a_playback_the_dialog_chooses)
{
    run_options options = in_dir(dir);
    // Only the log is named as an argument; image and device are given as answers, and the last
    // answer is left empty.
    options.input = "tape.cas\n" + (dir / "capture.bin") + "\n\n";
    program_result r = run_program(TAPEFEED_PATH, {"--line-log=line.log"}, options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(events_without_times(read_file(dir / "line.log")).back(), "end");
}

TEST_F(feed_line_log, that_cannot_be_written_ends_the_run_with_a_message_after_playback)
{
    // The fixture's tape asks for a rate of 0, which adds a message of its own to the error
    // output; these records avoid it.
    const std::string records = untitled + data_chunk(5, "AB") + data_chunk(0, "C");
    write_file(dir / "records.cas", records);
    // /dev/full opens normally and fails each write with ENOSPC, so the error appears only once
    // the log is written. The tape still plays to its end, and the failure shows in the message
    // and the exit status.
    program_result r =
        run_program(TAPEFEED_PATH, {"records.cas", "capture.bin", "--line-log", "/dev/full"}, in_dir(dir));
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.out, "Serial port capture.bin is a new file, not a serial device: the bytes go into it.\n" +
                         peep(5, 600) + peep(0, 600) + end_of_tape);
    EXPECT_EQ(r.err, expected_warnings(records) + "Cannot write line log /dev/full: " +
                         std::string(std::strerror(ENOSPC)) + "\n");
    EXPECT_EQ(read_file(dir / "capture.bin"), "ABC");
}

struct refusal_case {
    const char* name;
    std::vector<std::string> args;
    std::string err;
    // A run that fails ends with 255; the cases of wrong usage override this with 2.
    int exit_code = 255;
};

void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.name; }

const std::string line_log_usage =
    "tapefeed: option '--line-log' needs a value\nTry 'tapefeed --help' for more information.\n";

// feed_line_log is already a ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class feed_line_log_refused : public feed_line_log, public ::testing::WithParamInterface<refusal_case> {};

// Nothing is played, the image and an empty capture file stay as they were,
// and no file is left behind.
TEST_P(feed_line_log_refused, before_anything_is_played)
{
    // Both files are made for every case, needed or not, so that one expected listing fits them
    // all.
    write_file(dir / "empty.bin", "");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    program_result r = run_program(TAPEFEED_PATH, GetParam().args, in_dir(dir));
    EXPECT_EQ(r.exit_code, GetParam().exit_code);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, GetParam().err);
    EXPECT_EQ(read_file(dir / "tape.cas"), tape);
    EXPECT_EQ(read_file(dir / "empty.bin"), "");
    // A capture.bin, new.bin or line log created before the refusal would show up here as an extra
    // entry.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"empty.bin", "fifo", "tape.cas"}));
}

// The image and the new capture are named again with a leading "./", so comparing the names as
// text would not find them equal. new.bin does not exist when the run starts, and the FIFO has no
// reader, hence ENXIO.
INSTANTIATE_TEST_SUITE_P(
    cases, feed_line_log_refused,
    ::testing::Values(
        refusal_case{"without_a_name", {"tape.cas", "capture.bin", "--line-log"}, line_log_usage, 2},
        refusal_case{"with_an_empty_name", {"--line-log=", "tape.cas", "capture.bin"}, line_log_usage, 2},
        refusal_case{"the_image", {"tape.cas", "capture.bin", "--line-log", "./tape.cas"},
                     "Line log ./tape.cas is the cassette image itself, not overwritten.\n"},
        refusal_case{"the_device", {"tape.cas", "empty.bin", "--line-log", "empty.bin"},
                     "Line log empty.bin is the serial device itself, not written to.\n"},
        refusal_case{"a_new_capture_named_twice", {"tape.cas", "new.bin", "--line-log", "./new.bin"},
                     "Line log ./new.bin is the serial device itself, not written to.\n"},
        refusal_case{"in_no_directory", {"tape.cas", "capture.bin", "--line-log", "no/line.log"},
                     "Cannot open line log no/line.log: " + std::string(std::strerror(ENOENT)) + "\n"},
        refusal_case{"a_fifo_nobody_reads", {"tape.cas", "capture.bin", "--line-log", "fifo"},
                     "Cannot open line log fifo: " + std::string(std::strerror(ENXIO)) + "\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
