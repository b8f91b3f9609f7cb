// Both programs' dialogs on a terminal of their own (a pseudo-terminal that
// is their controlling terminal): Control-Z and Control-D end the dialog, and
// the terminal's settings are as they were afterwards, however it ended.
#include "run_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <tuple>
#include <unistd.h>

namespace {

constexpr int time_out_ms = 3000;

// A program run as the only job of a terminal; the test types at it.
class terminal_session {
public:
    terminal_session(const char* program, const std::string& work_dir)
    {
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        fcntl(master_, F_SETFD, FD_CLOEXEC);
        fcntl(slave_, F_SETFD, FD_CLOEXEC);
        at_start_ = settings();  // before the program runs: it may change them at once
        char* argv[] = {const_cast<char*>(program), nullptr};
        pid_ = fork();
        if (pid_ < 0)
            throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            restore_default_signals();
            if (setsid() < 0 || ioctl(slave_, TIOCSCTTY, 0) != 0 || chdir(work_dir.c_str()) != 0)
                _exit(126);
            for (int fd = 0; fd < 3; ++fd)
                dup2(slave_, fd);
            execv(program, argv);
            _exit(127);
        }
    }

    ~terminal_session()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(master_);
        close(slave_);
    }

    terminal_session(const terminal_session&) = delete;
    terminal_session& operator=(const terminal_session&) = delete;

    // The terminal's settings before the program was started.
    const termios& settings_at_start() const { return at_start_; }

    termios settings() const
    {
        termios t;
        if (tcgetattr(slave_, &t) != 0)
            throw std::runtime_error("tcgetattr failed");
        return t;
    }

    // What the terminal shows, once it shows text (or after a time-out).
    const std::string& read_until(const std::string& text)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(time_out_ms);
        while (screen_.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 10) > 0) {
                char buf[1024];
                ssize_t got = read(master_, buf, sizeof buf);
                if (got <= 0)
                    break;
                screen_.append(buf, static_cast<std::size_t>(got));
            }
        }
        return screen_;
    }

    void type(const std::string& keys)
    {
        if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
            throw std::runtime_error("cannot type");
    }

    void send(int sig) { kill(pid_, sig); }

    // The wait status, or -1 when the program is still running after the time-out.
    int wait()
    {
        int status = 0;
        for (int waited = 0; waited < time_out_ms; ++waited) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return status;
            }
            usleep(1000);
        }
        return -1;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    pid_t pid_ = -1;
    termios at_start_{};
    std::string screen_;
};

bool same_settings(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

struct program_case {
    const char* name;
    const char* path;
    std::string first_question;
    std::string second_question;
    std::string first_answer;  // what leads from the first question to the second
};

void PrintTo(const program_case& c, std::ostream* os) { *os << c.name; }

const program_case tapefeed_dialog{"tapefeed", TAPEFEED_PATH, "\r\nEnter .cas file to be send to the Atari : ",
                                   "\r\nWhat COM port should be used 1, 2, 3 or 4 : ", "tape.cas\r"};
const program_case tapegrab_dialog{"tapegrab", TAPEGRAB_PATH, "\r\nEnter .wav file to be converted : ",
                                   "\r\nIs this correct Y)es or N)o : ", "tape.wav\r"};

// One program's dialog on a terminal, and the terminal's settings before it.
class terminal_dialog {
protected:
    explicit terminal_dialog(const program_case& program) : program(program) {}

    const program_case& program;
    temp_dir dir;
    terminal_session session{program.path, dir.path()};
    termios before = session.settings_at_start();
};

class dialog_on_a_terminal : public ::testing::TestWithParam<program_case>, public terminal_dialog {
protected:
    dialog_on_a_terminal() : terminal_dialog(GetParam()) {}
};

// A way to end the dialog: keys typed at the first question, or at the second
// one after the answer that leads there.
struct ending_case {
    const char* name;
    bool at_the_second_question;
    const char* keys;
};

void PrintTo(const ending_case& c, std::ostream* os) { *os << c.name; }

class dialog_ending : public ::testing::TestWithParam<std::tuple<program_case, ending_case>>, public terminal_dialog {
protected:
    dialog_ending() : terminal_dialog(std::get<0>(GetParam())) {}
};

TEST_P(dialog_ending, terminates_it_and_gives_the_settings_back)
{
    const ending_case& ending = std::get<1>(GetParam());
    session.read_until(program.first_question);
    if (ending.at_the_second_question) {
        session.type(program.first_answer);
        session.read_until(program.second_question);
    }
    session.type(ending.keys);
    int status = session.wait();
    ASSERT_NE(status, -1) << "still running; the terminal shows:\n" << session.read_until("");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(session.read_until("Terminated by ^Z\r\n").ends_with("Terminated by ^Z\r\n"));
    EXPECT_TRUE(same_settings(session.settings(), before));
}

INSTANTIATE_TEST_SUITE_P(
    programs, dialog_ending,
    ::testing::Combine(::testing::Values(tapefeed_dialog, tapegrab_dialog),
                       ::testing::Values(ending_case{"control_z_at_the_first_question", false, "\x1A"},
                                         ending_case{"control_z_after_some_text", false, "tape\x1A"},
                                         ending_case{"control_z_at_the_second_question", true, "\x1A"},
                                         ending_case{"control_d", false, "\x04"},
                                         ending_case{"an_answer_of_caret_z", false, "^Z\r"})),
    [](const auto& info) { return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name; });

TEST_P(dialog_on_a_terminal, gives_the_settings_back_when_a_signal_ends_it_during_an_answer)
{
    session.read_until(program.first_question);
    session.type("half an ans");
    // Once the answer is being read, with the terminal's settings changed for it.
    for (int waited = 0; waited < time_out_ms && session.settings().c_cc[VSUSP] != _POSIX_VDISABLE; ++waited)
        usleep(1000);
    ASSERT_EQ(session.settings().c_cc[VSUSP], _POSIX_VDISABLE);
    session.send(SIGTERM);
    int status = session.wait();
    ASSERT_NE(status, -1);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_TRUE(same_settings(session.settings(), before));
}

INSTANTIATE_TEST_SUITE_P(programs, dialog_on_a_terminal, ::testing::Values(tapefeed_dialog, tapegrab_dialog),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
