#include "grab_fixture.h"

#include "tape_synth.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <cstring>
#include <sys/resource.h>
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
    EXPECT_NE(r.err.find(std::string("Cannot write output file ") + GetParam().failing_file + ": File too large"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Done processing"), std::string::npos);
    expect_earlier_outputs_kept();
}

INSTANTIATE_TEST_SUITE_P(
    file_size_limits, write_errors,
    ::testing::Values(limit_case{"fsk_table_first", 100, {"tape.wav", "/f"}, "tape.fsk"},
                      limit_case{"listing", 300, {"tape.wav"}, "tape.hex"}),
    [](const auto& info) { return std::string(info.param.name); });

// A run that reads its recording through a FIFO, caught while it waits for
// the samples after the header: its temporary outputs exist by then.
class on_fifo : public faults {
protected:
    pid_t pid = -1;
    int fifo = -1;
    std::string recording = render_tape_wav(generated_records(1, 3), tape_options{});

    void start(bool hangup_ignored)
    {
        ASSERT_EQ(mkfifo((dir / "tape.wav").c_str(), 0600), 0);
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            restore_default_signals();  // a suite started in the background has SIGINT ignored
            rlimit no_core{0, 0};
            setrlimit(RLIMIT_CORE, &no_core);  // SIGQUIT would leave one in the directory
            int null_fd = open("/dev/null", O_RDWR);
            for (int fd : {0, 1, 2})
                dup2(null_fd, fd);
            if (hangup_ignored)
                signal(SIGHUP, SIG_IGN);  // as nohup leaves it
            if (chdir(dir.path().c_str()) == 0)
                execl(TAPEGRAB_PATH, TAPEGRAB_PATH, "tape.wav", "/f", static_cast<char*>(nullptr));
            _exit(127);
        }
        fifo = open((dir / "tape.wav").c_str(), O_WRONLY);
        ASSERT_GE(fifo, 0);
        write_recording(0, 20000);

        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (temporaries() < 3 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(temporaries(), 3);
    }

    void write_recording(std::size_t from, std::size_t length)
    {
        std::string part = recording.substr(from, length);
        ASSERT_EQ(write(fifo, part.data(), part.size()), static_cast<ssize_t>(part.size()));
    }

    int temporaries() const
    {
        int n = 0;
        for (const std::string& name : dir.entries())
            n += name.rfind(".tapegrab-", 0) == 0;
        return n;
    }

    int wait_for_end()
    {
        int status = 0;
        waitpid(pid, &status, 0);
        close(fifo);
        unlink((dir / "tape.wav").c_str());
        write_file(dir / "tape.wav", "");
        return status;
    }
};

class interrupted : public on_fifo, public ::testing::WithParamInterface<int> {};

TEST_P(interrupted, leaves_no_temporary_file_and_the_earlier_outputs)
{
    start(false);
    kill(pid, GetParam());
    int status = wait_for_end();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == GetParam()) << status;
    expect_earlier_outputs_kept();
}

// Every signal that would end the run takes the temporary files with it.
INSTANTIATE_TEST_SUITE_P(signals, interrupted,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGPIPE),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST_F(on_fifo, a_hang_up_ignored_at_start_stays_ignored)
{
    start(true);
    kill(pid, SIGHUP);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the run goes on";
    write_recording(20000, std::string::npos);
    close(fifo);
    fifo = -1;
    int status = wait_for_end();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(temporaries(), 0);
    std::string listing = read_file(dir / "tape.hex");
    EXPECT_EQ(listing.substr(listing.size() - 4), " ok\n") << "the outputs are committed: " << listing;
}

// Through the shell, as a user starts it: sh -c 'SETUP; exec tapegrab ARGS'.
program_result grab_in_shell(const temp_dir& dir, const std::string& setup, const std::string& args)
{
    run_options options;
    options.work_dir = dir.path();
    return run_program("/bin/sh", {"-c", setup + "; exec \"$0\" " + args, TAPEGRAB_PATH}, options);
}

TEST_F(faults, a_file_size_limit_ends_the_run_with_the_write_error)
{
    write_file(dir / "tape.wav", render_tape_wav(generated_records(3, 3), tape_options{}));
    program_result r = grab_in_shell(dir, "ulimit -f 1", "tape.wav");  // 512 or 1024 bytes
    EXPECT_EQ(r.signal, 0) << "not killed by SIGXFSZ";
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_NE(r.err.find("Cannot write output file tape.hex: File too large"), std::string::npos) << r.err;
    expect_earlier_outputs_kept();
}

struct closed_case {
    const char* name;
    const char* redirections;
};

void PrintTo(const closed_case& c, std::ostream* os) { *os << c.name; }

class closed_descriptors : public grab_test, public ::testing::WithParamInterface<closed_case> {};

// What the run writes to the console never lands in a file it opened.
TEST_P(closed_descriptors, keep_the_console_text_out_of_the_outputs)
{
    std::string recording = render_tape_wav(generated_records(2, 3), tape_options{});
    write_file(dir / "tape.wav", recording);
    ASSERT_EQ(grab({"tape.wav", "/d", "/f", "closed"}).exit_code, 0);
    std::vector<std::string> names{"tape.cas", "tape.hex", "tape.fsk"};
    std::vector<std::string> expected;
    for (const std::string& name : names)
        expected.push_back(read_file(dir / name));
    for (const std::string& name : names)
        std::filesystem::remove(dir / name);

    program_result r = grab_in_shell(dir, "true", std::string("tape.wav /d /f closed ") + GetParam().redirections);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(read_file(dir / names[i]), expected[i]) << names[i];
    EXPECT_EQ(read_file(dir / "tape.wav"), recording);
}

INSTANTIATE_TEST_SUITE_P(redirections, closed_descriptors,
                         ::testing::Values(closed_case{"output_and_error", ">&- 2>&-"},
                                           closed_case{"all_three", "<&- >&- 2>&-"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The diagnostics of /d are part of the run: when they cannot be written, the
// run fails before anything is replaced, and says so once.
TEST_F(faults, a_standard_output_that_cannot_be_written_fails_the_run_before_the_outputs_are_replaced)
{
    write_file(dir / "tape.wav", render_tape_wav(generated_records(1, 3), tape_options{}));
    program_result r = grab_in_shell(dir, "true", "tape.wav /d /f >/dev/full");
    EXPECT_EQ(r.exit_code, 255);
    const std::string message = "\nCannot write standard output: No space left on device\n";
    ASSERT_GE(r.err.size(), message.size());
    EXPECT_EQ(r.err.substr(r.err.size() - message.size()), message);
    EXPECT_EQ(r.err.find(message), r.err.size() - message.size()) << "said once";
    EXPECT_EQ(r.err.find("Done processing"), std::string::npos) << r.err;
    expect_earlier_outputs_kept();
}

struct log_case {
    const char* name;
    const char* args;
    const char* redirections;  // besides standard error's
};

void PrintTo(const log_case& c, std::ostream* os) { *os << c.name; }

class error_log : public ::testing::TestWithParam<log_case> {};

// Where standard error goes changes nothing of the run: a log file holds what a
// pipe shows, line for line, up to a message written just before the end; on
// /dev/null, where it is written a block at a time, the run writes and exits
// as it does anywhere else.
TEST_P(error_log, holds_what_a_pipe_shows_and_changes_nothing_on_dev_null)
{
    tape_options options;
    options.noise = 0.35;  // damaged: a progress line for nearly every stretch of noise
    const std::string recording = render_tape_wav(generated_records(64, 8), options);
    auto run_with = [&](const temp_dir& dir, const std::string& error_redirection) {
        write_file(dir / "tape.wav", recording);
        return grab_in_shell(dir, "true", std::string(GetParam().args) + " " + GetParam().redirections + " " +
                                              error_redirection);
    };
    temp_dir piped, logged, discarded;
    const program_result reference = run_with(piped, "");
    EXPECT_GT(reference.err.size(), std::size_t{BUFSIZ}) << "more than one block";
    for (const temp_dir* dir : {&logged, &discarded}) {
        const bool to_log = dir == &logged;
        SCOPED_TRACE(to_log ? "log" : "/dev/null");
        const program_result r = run_with(*dir, to_log ? "2>log" : "2>/dev/null");
        EXPECT_EQ(r.exit_code, reference.exit_code);
        EXPECT_EQ(r.out, reference.out);
        EXPECT_EQ(r.err, "");
        if (to_log) {
            EXPECT_EQ(read_file(*dir / "log"), reference.err);
        }
        for (const char* name : {"tape.cas", "tape.hex"}) {
            auto bytes = [name](const temp_dir& d) { return file_exists(d / name) ? read_file(d / name) : ""; };
            EXPECT_EQ(bytes(*dir), bytes(piped)) << name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(runs, error_log,
                         ::testing::Values(log_case{"rescue", "tape.wav /r", ""},
                                           log_case{"standard_output_full", "tape.wav /d", ">/dev/full"}),
                         [](const auto& info) { return std::string(info.param.name); });

// In a log that both streams share, the lines keep the order in which they
// were written: the format line before the diagnostics of /d.
TEST_F(grab_test, a_log_shared_by_both_streams_keeps_their_order)
{
    write_file(dir / "tape.wav", render_tape_wav(generated_records(64, 8), tape_options{}));
    program_result r = grab_in_shell(dir, "true", "tape.wav /d >log 2>&1");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string format_line = "\nMONO 16 bit PCM format.  Sampling rate is 44100 Hz.\n";
    EXPECT_EQ(read_file(dir / "log").substr(0, format_line.size()), format_line);
}

}  // namespace
