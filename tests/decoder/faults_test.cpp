/*
 * Runs the tapegrab program as a child process and makes it fail midway, by a file size limit or
 * by a signal. Each test starts from earlier outputs written by SetUp() and ends in
 * expect_earlier_outputs_kept(), which compares their contents and the whole directory listing.
 */
#include "grab_fixture.h"

#include "tape_synth.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Earlier outputs of the same name, which a failed run must leave as they were.
class faults : public grab_test {
protected:
    void SetUp() override
    {
        for (const char* name : {"tape.cas", "tape.hex", "tape.fsk"})
            write_file(dir / name, std::string("earlier ") + name + "\n");
    }

    void expect_earlier_outputs_kept()
    {
        for (const char* name : {"tape.cas", "tape.hex", "tape.fsk"})
            EXPECT_EQ(read_file(dir / name), std::string("earlier ") + name + "\n");
        // The list includes tape.wav, so a test must have a file of that name in place before
        // calling this. Backups would show up here too.
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"tape.cas", "tape.fsk", "tape.hex", "tape.wav"}))
            << "no temporary file is left behind";
    }
};

struct limit_case {
    const char* name;
    long limit;
    std::vector<std::string> args;
    const char* failing_file;
};

void PrintTo(const limit_case& c, std::ostream* os) { *os << c.name; }

class write_errors : public faults, public ::testing::WithParamInterface<limit_case> {};

TEST_P(write_errors, end_the_run_with_a_message_naming_the_file)
{
    write_file(dir / "tape.wav", render_tape_wav(generated_records(2, 3), tape_options{}));
    run_options options;
    options.work_dir = dir.path();
    options.file_size_limit = GetParam().limit;
    program_result r = run_program(TAPEGRAB_PATH, GetParam().args, options);

    EXPECT_EQ(r.exit_code, 255);
    // The text is the system's message for EFBIG, so the limit has to reach the program as a
    // failed write and not kill it by SIGXFSZ.
    EXPECT_NE(r.err.find(std::string("Cannot write output file ") + GetParam().failing_file + ": File too large"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Done processing"), std::string::npos);
    expect_earlier_outputs_kept();
}

// With /f the FSK table is written as well and is the first to pass 100 bytes; without it the
// listing is the one to pass 300.
INSTANTIATE_TEST_SUITE_P(
    file_size_limits, write_errors,
    ::testing::Values(limit_case{"fsk_table_first", 100, {"tape.wav", "/f"}, "tape.fsk"},
                      limit_case{"listing", 300, {"tape.wav"}, "tape.hex"}),
    [](const auto& info) { return std::string(info.param.name); });

// A run that is stopped while it reads the recording, which comes through a FIFO.
class interrupted : public faults, public ::testing::WithParamInterface<int> {};

TEST_P(interrupted, leaves_no_temporary_file_and_the_earlier_outputs)
{
    ASSERT_EQ(mkfifo((dir / "tape.wav").c_str(), 0600), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDWR);
        for (int fd : {0, 1, 2})
            dup2(null_fd, fd);
        // The recording is named relative to the test's directory, so the child must be there
        // before it starts the program. If either step fails, exit code 127 makes the signal check
        // below fail.
        if (chdir(dir.path().c_str()) == 0)
            execl(TAPEGRAB_PATH, TAPEGRAB_PATH, "tape.wav", "/f", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Opening a FIFO for writing blocks until the child opens it for reading.
    int fifo = open((dir / "tape.wav").c_str(), O_WRONLY);
    ASSERT_GE(fifo, 0);
    // Only the start of the recording is sent and the FIFO stays open, so the program waits for
    // more instead of seeing the end of its input.
    std::string head = render_tape_wav(generated_records(1, 3), tape_options{}).substr(0, 20000);
    ASSERT_EQ(write(fifo, head.data(), head.size()), static_cast<ssize_t>(head.size()));

    // The temporary outputs appear once the header is accepted; then the run waits for samples.
    auto temporaries = [&] {
        int n = 0;
        for (const std::string& name : dir.entries())
            n += name.rfind(".tapegrab-", 0) == 0;
        return n;
    };
    // The deadline keeps a run that never creates its three temporary files from hanging the test.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (temporaries() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(temporaries(), 3);

    // Sent only after the wait for the temporary files, so that there is something to clean up.
    kill(pid, GetParam());
    int status = 0;
    waitpid(pid, &status, 0);
    // Closed after the child has ended; closing it earlier would look like the end of the
    // recording and could let the run finish.
    close(fifo);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == GetParam()) << status;
    // The FIFO gives way to an empty regular file, which supplies the tape.wav that the directory
    // check expects.
    unlink((dir / "tape.wav").c_str());
    write_file(dir / "tape.wav", "");
    expect_earlier_outputs_kept();
}

INSTANTIATE_TEST_SUITE_P(signals, interrupted, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return std::string(info.param == SIGINT ? "sigint" : "sigterm"); });

}  // namespace
