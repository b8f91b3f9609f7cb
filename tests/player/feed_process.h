// The built tapefeed as a running process whose standard streams the test
// chooses, for tests that signal it while it plays or start it the way a
// service manager or nohup would.
#pragma once

#include "run_program.h"

#include <array>
#include <string>
#include <sys/types.h>
#include <vector>

// What a standard stream of the process is: one of these, or a descriptor of
// the test's that it gets a copy of.
constexpr int closed_stream = -1;
constexpr int captured_stream = -2;  // a pipe the test reads (output and error only)
constexpr int null_stream = -3;      // /dev/null

struct process_setup {
    std::string work_dir;
    std::array<int, 3> streams{null_stream, captured_stream, captured_stream};
    std::vector<int> ignored_signals;  // ignored from the start, as nohup leaves SIGHUP
    bool unprivileged = false;         // run as the user nobody when the test runs as root
};

class feed_process {
public:
    feed_process(const std::vector<std::string>& args, const process_setup& setup);
    ~feed_process();
    feed_process(const feed_process&) = delete;
    feed_process& operator=(const feed_process&) = delete;

    // Reads standard output until it ends with text (or standard output ends).
    const std::string& read_out_until(const std::string& text);
    void send(int sig);
    pid_t pid() const { return pid_; }
    // Waits for the process to end and gathers what is left of both streams.
    program_result finish();

private:
    static constexpr int time_out_ms = 20000;
    // Reads what either stream has; false once both have ended.
    bool pump();
    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    program_result result_;
};
