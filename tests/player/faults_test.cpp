// tapefeed when its line goes away or it is stopped: a prompt end, a message
// and a failing status, never a hang.
#include "feed_texts.h"
#include "line_fixture.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

TEST(feed_faults, a_terminal_that_goes_away_during_playback_ends_it)
{
    temp_dir dir;
    pty_end end;
    write_file(dir / "tape.cas", data_chunk(0, std::string(50, 'a')) + data_chunk(1000, std::string(50, 'b')));
    // The hang-up has to come after the second record's line is printed, since the expected output
    // holds both lines, and before that record's 1000 ms pause is over.
    std::thread unplug([&end] {
        usleep(300000);  // during the second leader
        end.hang_up();
    });
    std::int64_t start = now_ns();
    program_result r = run_program(TAPEFEED_PATH, {"tape.cas", end.device()}, in_dir(dir));
    unplug.join();
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.err, "Cannot write to serial port " + end.device() + ": " + std::strerror(EIO) + "\n");
    EXPECT_EQ(r.out, peep(0, 600) + peep(1000, 600));
    EXPECT_LT(now_ns() - start, 5000 * ns_per_ms);
}

struct stop_case {
    const char* name;
    int sig;
};

void PrintTo(const stop_case& c, std::ostream* os) { *os << c.name; }

class feed_stopped : public ::testing::TestWithParam<stop_case> {};

TEST_P(feed_stopped, during_a_leader_pause_ends_at_once_with_a_message)
{
    temp_dir dir;
    fifo_end end(dir / "line");
    write_file(dir / "tape.cas", data_chunk(20000, "never sent"));
    // The test forks by hand instead of calling run_program, because it must read the output and
    // send the signal while tapefeed is still running.
    int out_pipe[2], err_pipe[2];
    ASSERT_EQ(pipe(out_pipe), 0);
    ASSERT_EQ(pipe(err_pipe), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        if (chdir(dir.path().c_str()) == 0)
            execl(TAPEFEED_PATH, TAPEFEED_PATH, "tape.cas", end.device().c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // If the parent kept its own writing ends open, the read below would wait forever should
    // tapefeed die early, as the pipe would not report its end.
    close(out_pipe[1]);
    close(err_pipe[1]);
    // The record's line shows once the leader pause has begun.
    std::string out;
    char buf[256];
    // Output may arrive in pieces, so it is gathered until the line is whole. The search comes
    // before the read, which would otherwise block during the 20 s pause once the line is in.
    for (ssize_t n; out.find(peep(20000, 600)) == std::string::npos && (n = read(out_pipe[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<std::size_t>(n));
    ASSERT_EQ(out, peep(20000, 600));
    std::int64_t sent = now_ns();
    kill(pid, GetParam().sig);
    int status = 0;
    waitpid(pid, &status, 0);
    std::int64_t ended = now_ns();
    char err[200] = {};
    ssize_t got = read(err_pipe[0], err, sizeof err - 1);
    close(out_pipe[0]);
    close(err_pipe[0]);

    // The process must die of the signal itself rather than exit with a code, so that whoever
    // started it can tell it was interrupted.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == GetParam().sig) << status;
    EXPECT_EQ(std::string(err, got > 0 ? static_cast<std::size_t>(got) : 0), "\nPlayback interrupted.\n");
    // One second against a pause of 20 s shows that the pause is cut short, not waited out.
    EXPECT_LT(ended - sent, 1000 * ns_per_ms);
    std::string line(16, '\0');
    // A result of 0 or -1 means that no byte was waiting on the line.
    EXPECT_LE(read(end.read_fd(), line.data(), line.size()), 0) << "nothing was sent";
}

INSTANTIATE_TEST_SUITE_P(signals, feed_stopped,
                         ::testing::Values(stop_case{"sigint", SIGINT}, stop_case{"sigterm", SIGTERM}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
