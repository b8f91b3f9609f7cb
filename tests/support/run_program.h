// Runs a built program as a child process and captures what it prints.
#pragma once

#include <string>
#include <vector>

struct program_result {
    int exit_code = -1;   // -1 when the child did not exit normally
    int signal = 0;       // the signal that ended it, if any
    std::string out;      // standard output
    std::string err;      // standard error
};

struct run_options {
    std::string input;            // written to standard input, which then ends
    std::string work_dir;         // empty: the test's own
    double timeout_seconds = 120; // the child is killed after this
    long file_size_limit = -1;    // RLIMIT_FSIZE in bytes, with SIGXFSZ ignored
    bool error_on_terminal = false;  // standard error a pseudo-terminal (raw: no newline translation)
    bool output_on_terminal = false; // standard output one, the same terminal when both are set
};

program_result run_program(const std::string& path, const std::vector<std::string>& args,
                           const run_options& options = {});

// For a child just forked: the signals the programs handle, back at their
// defaults and unblocked, however the suite itself was started (a background
// job ignores SIGINT, nohup SIGHUP) and whatever run_program ignores (SIGPIPE).
void restore_default_signals();

std::string read_file(const std::string& path);
// The lines of a text, without their newlines.
std::vector<std::string> lines_of(const std::string& text);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);

// A fresh directory, removed with its contents when the object goes.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    std::vector<std::string> entries() const;  // sorted file names
private:
    std::string path_;
};
