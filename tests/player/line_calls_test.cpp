// The calls the serial port module makes on a terminal, recorded on their way
// to a pseudo-terminal: what a pseudo-terminal itself cannot show (the modem
// lines, the character size, the drains).
#include "feed_run.h"
#include "player_fixture.h"
#include "playback.h"
#include "run_program.h"
#include "serial_port.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

line_calls real_calls;
std::vector<std::string> trace;  // one line per call, as the stand-ins describe it

std::string describe_flags(int flags)
{
    return flags & O_NONBLOCK ? "non-blocking" : "blocking";
}

int record_open(const char* path, int flags, mode_t mode)
{
    trace.push_back("open " + describe_flags(flags));
    return real_calls.open(path, flags, mode);
}

int record_fcntl(int fd, int command, int arg)
{
    if (command == F_SETFL)
        trace.push_back("F_SETFL " + describe_flags(arg));
    else
        trace.push_back(command == F_GETFL ? "F_GETFL" : "fcntl " + std::to_string(command));
    return real_calls.fcntl(fd, command, arg);
}

std::string describe_ioctl(unsigned long request, void* arg)
{
    switch (request) {
    case TCGETS2:
        return "TCGETS2";
    case TCSETS2: {
        // c_ospeed holds the rate as a plain number, so 8 bits at 600 baud are recorded as
        // "TCSETS2 CS8 600".
        const termios2& t = *static_cast<const termios2*>(arg);
        std::string size = (t.c_cflag & CSIZE) == CS8 ? "CS8" : "not CS8";
        return "TCSETS2 " + size + " " + std::to_string(t.c_ospeed);
    }
    case TIOCMBIS: {
        int lines = *static_cast<const int*>(arg);
        // A bit other than DTR and RTS adds "and more", so raising a further modem line makes the
        // comparison fail.
        return std::string("TIOCMBIS") + (lines & TIOCM_DTR ? " DTR" : "") + (lines & TIOCM_RTS ? " RTS" : "") +
               (lines & ~(TIOCM_DTR | TIOCM_RTS) ? " and more" : "");
    }
    // TCSBRK carries its argument in the pointer itself, not behind it. On Linux a value other
    // than 0 sends no break and only waits until the output has left, so "TCSBRK 1" in the
    // expected lists is a drain.
    case TCSBRK:
        return "TCSBRK " + std::to_string(reinterpret_cast<unsigned long>(arg));
    case TIOCSBRK:
        return "TIOCSBRK";
    case TIOCCBRK:
        return "TIOCCBRK";
    default:
        return "ioctl " + std::to_string(request);
    }
}

int record_ioctl(int fd, unsigned long request, void* arg)
{
    trace.push_back(describe_ioctl(request, arg));
    return real_calls.ioctl(fd, request, arg);
}

// A device whose driver cannot send a break.
int refuse_breaks(int fd, unsigned long request, void* arg)
{
    if (request == TIOCSBRK || request == TIOCCBRK) {
        trace.push_back(describe_ioctl(request, arg) + " refused");
        // The module sees the failure of a driver that does not know the request; the system's
        // text for this errno is part of the warning expected further down.
        errno = ENOTTY;
        return -1;
    }
    return record_ioctl(fd, request, arg);
}

ssize_t record_write(int fd, const void* bytes, std::size_t count)
{
    // One entry per call, not per byte: the expected "write a", "write b" thus also says that the
    // bytes of a record are written singly.
    trace.push_back("write " + std::string(static_cast<const char*>(bytes), count));
    return real_calls.write(fd, bytes, count);
}

class recorded_line : public ::testing::Test {
protected:
    temp_dir dir;
    pty_end end;

    void SetUp() override
    {
        real_calls = line_system;
        line_system = {record_open, record_fcntl, record_ioctl, record_write};
        trace.clear();
    }

    void TearDown() override
    {
        line_system = real_calls;
        reset_serial_port();
    }

    // Plays the image in this process, its console text out of sight; returns its warnings.
    std::string play(const std::string& image)
    {
        write_file(dir / "tape.cas", image);
        reset_serial_port();
        port_device = end.device();
        image_file = std::fopen((dir / "tape.cas").c_str(), "rb");
        if (image_file == nullptr)
            throw std::runtime_error("cannot open the image");
        // Flushed before the streams are switched, so that earlier test output does not vanish
        // into /dev/null. The flush after play_tape is its counterpart: without it, buffered
        // console text would come out on the restored stream.
        std::fflush(nullptr);
        int console = dup(STDOUT_FILENO);
        int diagnostics = dup(STDERR_FILENO);
        int null_fd = open("/dev/null", O_WRONLY);
        int warnings_fd = open((dir / "warnings").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(null_fd, STDOUT_FILENO);
        dup2(warnings_fd, STDERR_FILENO);
        play_tape();
        std::fflush(nullptr);
        dup2(console, STDOUT_FILENO);
        dup2(diagnostics, STDERR_FILENO);
        for (int fd : {console, diagnostics, null_fd, warnings_fd})
            close(fd);
        std::fclose(image_file);
        image_file = nullptr;
        return read_file(dir / "warnings");
    }
};

TEST_F(recorded_line, sets_8_bits_and_the_modem_lines_and_drains_after_each_record_before_a_new_rate)
{
    // A record of two bytes gives two writes but one drain: "ab" is write a, write b, TCSBRK 1.
    // The drain stands before the next TCSETS2, so no byte leaves at the wrong rate. The 300 holds
    // for both "c" and "de", and the last chunk sets 1200 although no record follows it.
    play(chunk("FUJI", 0, "T") + data_chunk(0, "ab") + baud_chunk(300) + data_chunk(0, "c") +
         data_chunk(0, "de") + baud_chunk(1200));
    const std::vector<std::string> expected{
        "open non-blocking", "F_GETFL", "F_SETFL blocking",
        "TCGETS2", "TCSETS2 CS8 600", "TIOCMBIS DTR RTS",
        "write a", "write b", "TCSBRK 1",
        "TCGETS2", "TCSETS2 CS8 300", "TIOCMBIS DTR RTS",
        "write c", "TCSBRK 1",
        "write d", "write e", "TCSBRK 1",
        "TCGETS2", "TCSETS2 CS8 1200", "TIOCMBIS DTR RTS",
    };
    EXPECT_EQ(trace, expected);
}

TEST_F(recorded_line, an_empty_record_is_still_drained_and_an_unsettable_rate_touches_nothing)
{
    // The rate of 0 leaves no call in the trace, neither TCSETS2 nor TIOCMBIS, and "x" is written
    // at the 600 baud set on opening.
    play(untitled + data_chunk(0, "") + baud_chunk(0) + data_chunk(0, "x"));
    const std::vector<std::string> expected{
        "open non-blocking", "F_GETFL", "F_SETFL blocking",
        "TCGETS2", "TCSETS2 CS8 600", "TIOCMBIS DTR RTS",
        "TCSBRK 1",
        "write x", "TCSBRK 1",
    };
    EXPECT_EQ(trace, expected);
}

const std::string real_time_refused_start = "Real-time scheduling is not granted";

// The warnings about the signals: not the line that may say real-time
// scheduling is not granted, nor those about the records' checksums (these
// records are single letters), which the tests of the records look at.
std::string signal_warnings(const std::string& warnings)
{
    std::string rest;
    for (const std::string& line : lines_of(warnings))
        if (!line.starts_with(real_time_refused_start) && !line.starts_with("Warning: record "))
            rest += line + "\n";
    return rest;
}

struct signal_case {
    // Also becomes part of the test's name, where googletest accepts only letters, digits and
    // underscores.
    const char* name;
    std::string chunks;  // after a record "a", before a record "b"
    // The calls expected between the drain of "a" and the write of "b".
    std::vector<std::string> levels;
    std::string warnings = "";
};

// googletest finds this by its name and uses it to show the parameter; otherwise it would print
// the raw bytes of the struct.
void PrintTo(const signal_case& c, std::ostream* os) { *os << c.name; }

class recorded_signal : public recorded_line, public ::testing::WithParamInterface<signal_case> {};

// Bytes still leaving are drained before the first edge; each level change is
// one break on or off; a level held for no time, or the level the line is at
// already, makes no call; chunks without a pause go on with the signal; a
// signal ends at mark.
TEST_P(recorded_signal, sets_and_clears_the_break_for_each_change_of_level)
{
    // Record "a" is drained as a record, and the signal drains once more before its first edge, so
    // two TCSBRK 1 stand in a row in the full list.
    std::string warnings = play(untitled + data_chunk(0, "a") + GetParam().chunks + data_chunk(0, "b"));
    EXPECT_EQ(signal_warnings(warnings), GetParam().warnings);
    std::vector<std::string> expected{
        "open non-blocking", "F_GETFL", "F_SETFL blocking",
        "TCGETS2", "TCSETS2 CS8 600", "TIOCMBIS DTR RTS",
        "write a", "TCSBRK 1",
    };
    expected.insert(expected.end(), GetParam().levels.begin(), GetParam().levels.end());
    expected.insert(expected.end(), {"write b", "TCSBRK 1"});
    EXPECT_EQ(trace, expected);
}

// Durations alternate, beginning with space. In {20, 0, 10, 10} the mark lasts no time, so the
// spaces join: one TIOCSBRK, then one TIOCCBRK. In the case of three joined chunks, the first ends
// at space and the second begins there, which makes no call; the third skips its space of 0, stays
// at mark for 10 and then goes to space, and the end of the signal clears it. A pause of 1 or an
// empty record in between ends the signal, so the next one starts with its own drain.
INSTANTIATE_TEST_SUITE_P(
    chunks, recorded_signal,
    ::testing::Values(
        signal_case{"space_and_mark", chunk("fsk ", 1, fsk_body({20, 10, 30, 10})),
                    {"TCSBRK 1", "TIOCSBRK", "TIOCCBRK", "TIOCSBRK", "TIOCCBRK"}},
        signal_case{"ending_at_space_goes_back_to_mark", chunk("fsk ", 1, fsk_body({20, 10, 30})),
                    {"TCSBRK 1", "TIOCSBRK", "TIOCCBRK", "TIOCSBRK", "TIOCCBRK"}},
        signal_case{"a_leading_0_begins_at_mark", chunk("fsk ", 1, fsk_body({0, 20, 10})),
                    {"TCSBRK 1", "TIOCSBRK", "TIOCCBRK"}},
        signal_case{"a_0_between_joins_its_neighbours", chunk("fsk ", 0, fsk_body({20, 0, 10, 10})),
                    {"TCSBRK 1", "TIOCSBRK", "TIOCCBRK"}},
        signal_case{"no_durations_no_edges", chunk("fsk ", 3, "") + chunk("fsk ", 0, fsk_body({0})),
                    {"TCSBRK 1"}},
        signal_case{"chunks_without_a_pause_go_on",
                    chunk("fsk ", 2, fsk_body({10, 10, 10})) + chunk("fsk ", 0, fsk_body({10, 10})) +
                        chunk("fsk ", 0, fsk_body({0, 10, 10})),
                    {"TCSBRK 1", "TIOCSBRK", "TIOCCBRK", "TIOCSBRK", "TIOCCBRK", "TIOCSBRK", "TIOCCBRK"}},
        signal_case{"a_pause_starts_a_new_signal",
                    chunk("fsk ", 0, fsk_body({10, 10})) + chunk("fsk ", 1, fsk_body({10})) +
                        data_chunk(0, "") + chunk("fsk ", 0, fsk_body({10})),
                    {"TCSBRK 1", "TIOCSBRK", "TIOCCBRK", "TCSBRK 1", "TIOCSBRK", "TIOCCBRK", "TCSBRK 1",
                     "TCSBRK 1", "TIOCSBRK", "TIOCCBRK"}},
        signal_case{"odd_last_byte_and_pulse_widths_passed_over",
                    chunk("fsk ", 0, fsk_body({10}) + "x") + chunk("pwmd", 0, "pulses"),
                    {"TCSBRK 1", "TIOCSBRK", "TIOCCBRK"},
                    "Chunk \"pwmd\" holds a pulse-width signal, which a serial line cannot play; passed over.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(recorded_line, a_device_that_cannot_send_a_break_is_named_once_and_keeps_the_time)
{
    // Replaces just the ioctl entry that SetUp installed; the other calls are recorded as before,
    // and TearDown restores the whole table.
    line_system.ioctl = refuse_breaks;
    std::int64_t start = now_ns();
    std::string warnings = play(untitled + chunk("fsk ", 0, fsk_body({300, 200, 100})) + data_chunk(0, "b"));
    // The durations add up to 600 tenths of a millisecond, which is 60 ms. A player that dropped
    // the signal at the first refusal would finish sooner.
    EXPECT_GE(now_ns() - start, 60'000'000);
    EXPECT_EQ(signal_warnings(warnings),
              "Serial port " + end.device() +
                  " cannot send a break (Inappropriate ioctl for device): fsk signals keep their time, the "
                  "line stays at mark.\n");
    // The signal is space, mark, space, yet only the first break is tried: after one refusal
    // neither TIOCSBRK nor TIOCCBRK is asked for again, which goes with the single warning.
    const std::vector<std::string> expected{
        "open non-blocking", "F_GETFL", "F_SETFL blocking",
        "TCGETS2", "TCSETS2 CS8 600", "TIOCMBIS DTR RTS",
        "TCSBRK 1", "TIOCSBRK refused",
        "write b", "TCSBRK 1",
    };
    EXPECT_EQ(trace, expected);
}

}  // namespace
