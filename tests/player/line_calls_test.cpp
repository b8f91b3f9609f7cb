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
        const termios2& t = *static_cast<const termios2*>(arg);
        std::string size = (t.c_cflag & CSIZE) == CS8 ? "CS8" : "not CS8";
        return "TCSETS2 " + size + " " + std::to_string(t.c_ospeed);
    }
    case TIOCMBIS: {
        int lines = *static_cast<const int*>(arg);
        return std::string("TIOCMBIS") + (lines & TIOCM_DTR ? " DTR" : "") + (lines & TIOCM_RTS ? " RTS" : "") +
               (lines & ~(TIOCM_DTR | TIOCM_RTS) ? " and more" : "");
    }
    case TCSBRK:
        return "TCSBRK " + std::to_string(reinterpret_cast<unsigned long>(arg));
    default:
        return "ioctl " + std::to_string(request);
    }
}

int record_ioctl(int fd, unsigned long request, void* arg)
{
    trace.push_back(describe_ioctl(request, arg));
    return real_calls.ioctl(fd, request, arg);
}

ssize_t record_write(int fd, const void* bytes, std::size_t count)
{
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

    // Plays the image in this process, its console text and warnings out of sight.
    void play(const std::string& image)
    {
        write_file(dir / "tape.cas", image);
        reset_serial_port();
        port_device = end.device();
        image_file = std::fopen((dir / "tape.cas").c_str(), "rb");
        ASSERT_NE(image_file, nullptr);
        std::fflush(nullptr);
        int console = dup(STDOUT_FILENO);
        int diagnostics = dup(STDERR_FILENO);
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, STDOUT_FILENO);
        dup2(null_fd, STDERR_FILENO);
        play_tape();
        std::fflush(nullptr);
        dup2(console, STDOUT_FILENO);
        dup2(diagnostics, STDERR_FILENO);
        for (int fd : {console, diagnostics, null_fd})
            close(fd);
        std::fclose(image_file);
        image_file = nullptr;
    }
};

TEST_F(recorded_line, sets_8_bits_and_the_modem_lines_and_drains_after_each_record_before_a_new_rate)
{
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
    play(untitled + data_chunk(0, "") + baud_chunk(0) + data_chunk(0, "x"));
    const std::vector<std::string> expected{
        "open non-blocking", "F_GETFL", "F_SETFL blocking",
        "TCGETS2", "TCSETS2 CS8 600", "TIOCMBIS DTR RTS",
        "TCSBRK 1",
        "write x", "TCSBRK 1",
    };
    EXPECT_EQ(trace, expected);
}

}  // namespace
