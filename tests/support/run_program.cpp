/*
 * Feeds a child its input and gathers both of its outputs in one poll loop, so a full pipe in one
 * direction does not stall the other. Pipes and any pseudo-terminal are made first; then come the
 * fork, the loop under a single deadline, and the wait that turns the child's status into the
 * result. The file helpers stand apart from this, and temp_dir owns a scratch directory for as
 * long as the object lives.
 */
#include "run_program.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

void restore_default_signals()
{
    sigset_t none;
    sigemptyset(&none);
    // The signal mask and ignored signals pass through execv, unlike handlers, so both are put
    // back before it.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
        signal(sig, SIG_DFL);
}

program_result run_program(const std::string& path, const std::vector<std::string>& args,
                           const run_options& options)
{
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
        throw std::runtime_error("pipe failed");
    // A stream on a terminal: the pseudo-terminal's far end is read like the pipe it takes the place of.
    int terminal = -1, terminal_far = -1;
    if (options.output_on_terminal || options.error_on_terminal) {
        if (openpty(&terminal_far, &terminal, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        termios raw;
        tcgetattr(terminal, &raw);
        cfmakeraw(&raw);
        tcsetattr(terminal, TCSANOW, &raw);
        // With both streams on the terminal only out_pipe is replaced: the child's error text then
        // arrives in result.out, and the unused error pipe ends as soon as both processes have
        // closed its write end.
        for (int* stream : {options.output_on_terminal ? &out_pipe[0] : nullptr,
                            options.error_on_terminal && !options.output_on_terminal ? &err_pipe[0] : nullptr}) {
            if (stream) {
                close(stream[0]);
                close(stream[1]);
                stream[0] = dup(terminal_far);
                stream[1] = dup(terminal);
            }
        }
        close(terminal_far);
    }
    // Everything the child needs is made before the fork: a test may run
    // threads, and a child of a threaded process must not allocate.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    rlimit limit{static_cast<rlim_t>(options.file_size_limit), static_cast<rlim_t>(options.file_size_limit)};

    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(options.error_on_terminal && options.output_on_terminal ? out_pipe[1] : err_pipe[1], 2);
        // A copy of in_pipe[1] left open in the child would keep its own standard input from ever
        // ending.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], terminal})
            if (fd > 2)
                close(fd);
        restore_default_signals();
        if (!options.work_dir.empty() && chdir(options.work_dir.c_str()) != 0)
            _exit(126);
        if (options.file_size_limit >= 0) {
            // An ignored signal stays ignored across execv, so a write past the limit fails with
            // EFBIG instead of killing the child.
            signal(SIGXFSZ, SIG_IGN);
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    // While the parent held one of these write ends, the terminal included, the loop below would
    // not see that output end.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (terminal >= 0)
        close(terminal);

    program_result result;
    std::size_t input_done = 0;
    int in_fd = in_pipe[1];
    // Input larger than the pipe holds goes out in parts; a blocking write could wait on a child
    // that is itself waiting for its output to be read.
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
    if (options.input.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    // A child that exits without reading its input then causes a failed write, not a SIGPIPE that
    // ends the suite.
    signal(SIGPIPE, SIG_IGN);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.timeout_seconds);
    int open_outputs = 2;
    bool killed = false;
    while (open_outputs > 0) {
        pollfd fds[3];
        int n = 0;
        // A finished output keeps its slot with descriptor -1, which poll skips, so index 0 stays
        // out, 1 err and 2 the input.
        fds[n++] = {out_pipe[0], POLLIN, 0};
        fds[n++] = {err_pipe[0], POLLIN, 0};
        if (in_fd >= 0)
            fds[n++] = {in_fd, POLLOUT, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        if (poll(fds, n, static_cast<int>(std::min<long long>(left.count(), 1000))) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[65536];
            // After a hang-up the buffered data is still read first. A result of 0, or the error
            // Linux gives for a terminal whose other side is closed, ends the stream.
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(got));
            } else {
                close(fds[i].fd);
                (i == 0 ? out_pipe[0] : err_pipe[0]) = -1;
                --open_outputs;
            }
        }
        if (in_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t put = write(in_fd, options.input.data() + input_done, options.input.size() - input_done);
            if (put > 0)
                input_done += static_cast<std::size_t>(put);
            if (put < 0 || input_done == options.input.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
        if (out_pipe[0] < 0 && err_pipe[0] < 0)
            break;
    }
    for (int fd : {in_fd, out_pipe[0], err_pipe[0]})
        if (fd >= 0)
            close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    if (killed)
        result.err += "\n[killed after the time-out]\n";
    return result;
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    // A file that cannot be opened gives an empty string, not an error.
    bytes << in.rdbuf();
    return bytes.str();
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A last line without a newline counts too: "a\nb" and "a\nb\n" both give two lines, and empty
    // text gives none.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

temp_dir::temp_dir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "tapetest.XXXXXX").string();
    // mkdtemp writes the unique name over the X's in place, so pattern holds the real path
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

temp_dir::~temp_dir()
{
    // The error_code overload reports a failed removal here instead of throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> temp_dir::entries() const
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}
