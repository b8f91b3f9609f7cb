/*
 * Starts tapefeed as a child on the three standard streams the caller chose, and collects what it
 * prints. The constructor prepares arguments and descriptors, forks, and keeps the read ends of
 * the captured pipes. Both read_out_until and finish draw on pump, which polls those pipes and
 * appends to one shared result, so text gathered while waiting is still part of what finish
 * returns. finish also reaps the child and clears pid_, which tells the destructor that nothing is
 * left to kill.
 */
#include "feed_process.h"

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t nobody = 65534;

// Appends what one read gives; false at the end of the stream.
bool read_some(int fd, std::string& into)
{
    char buf[4096];
    ssize_t got = read(fd, buf, sizeof buf);
    // An error counts as the end of the stream too, so pump closes the descriptor in both cases.
    if (got <= 0)
        return false;
    into.append(buf, static_cast<std::size_t>(got));
    return true;
}

}  // namespace

feed_process::feed_process(const std::vector<std::string>& args, const process_setup& setup)
{
    // Everything the child needs is made before the fork: the test may run threads.
    std::vector<char*> argv{const_cast<char*>(TAPEFEED_PATH)};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::array<int, 3> sources{};
    int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    for (int i = 0; i < 3; ++i) {
        int choice = setup.streams[static_cast<std::size_t>(i)];
        if (choice == null_stream)
            choice = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (choice == captured_stream) {
            int* ends = i == 1 ? out_pipe : err_pipe;
            // Close-on-exec keeps these pipe ends out of the program; the dup2 copies on 0 to 2 do
            // not carry the flag and survive the exec.
            if (i == 0 || pipe2(ends, O_CLOEXEC) != 0)
                throw std::runtime_error("cannot capture the stream");
            choice = ends[1];
        }
        sources[static_cast<std::size_t>(i)] = choice;
    }

    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // Copies first, so that a source descriptor 0 to 2 is not closed before it is copied.
        int copies[3];
        for (int i = 0; i < 3; ++i)
            copies[i] = sources[i] >= 0 ? fcntl(sources[i], F_DUPFD_CLOEXEC, 3) : -1;
        for (int i = 0; i < 3; ++i) {
            if (copies[i] >= 0)
                dup2(copies[i], i);
            else
                close(i);
        }
        restore_default_signals();
        for (int sig : setup.ignored_signals)
            signal(sig, SIG_IGN);
        if (!setup.work_dir.empty() && chdir(setup.work_dir.c_str()) != 0)
            _exit(126);
        // Opened while still root: the build may lie in a directory that nobody cannot enter.
        int program = open(TAPEFEED_PATH, O_RDONLY | O_CLOEXEC);
        // The groups go first, because after setuid the process no longer has the right to change
        // them.
        if (setup.unprivileged && geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0))
            _exit(126);
        fexecve(program, argv.data(), environ);
        _exit(127);
    }
    // The parent must drop its write ends, or the pipes would not end when the child exits. A
    // descriptor passed in by the test stays open, as the test owns it.
    for (int i = 0; i < 3; ++i)
        if (setup.streams[static_cast<std::size_t>(i)] == null_stream ||
            setup.streams[static_cast<std::size_t>(i)] == captured_stream)
            close(sources[static_cast<std::size_t>(i)]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
}

feed_process::~feed_process()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (int fd : {out_fd_, err_fd_})
        if (fd >= 0)
            close(fd);
}

const std::string& feed_process::read_out_until(const std::string& text)
{
    // The text has to be the last thing gathered so far: if more output arrives behind it in the
    // same read, the loop goes on.
    while (!result_.out.ends_with(text) && pump()) {
    }
    return result_.out;
}

void feed_process::send(int sig)
{
    kill(pid_, sig);
}

program_result feed_process::finish()
{
    while (pump()) {
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    if (WIFEXITED(status))
        result_.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        result_.signal = WTERMSIG(status);
    return result_;
}

bool feed_process::pump()
{
    // poll passes over a negative descriptor, so a stream that has ended or was not captured needs
    // no separate case.
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (out_fd_ < 0 && err_fd_ < 0)
        return false;
    // The time-out starts anew with each call, so it limits a silence, not the whole run.
    if (poll(fds, 2, time_out_ms) <= 0) {
        kill(pid_, SIGKILL);  // a hang ends the test, not the suite
        result_.err += "[killed after the time-out]\n";
        for (int* fd : {&out_fd_, &err_fd_})
            if (*fd >= 0)
                close(*fd);
        out_fd_ = err_fd_ = -1;
        return false;
    }
    for (int i = 0; i < 2; ++i) {
        int& fd = i == 0 ? out_fd_ : err_fd_;
        if (fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) &&
            !read_some(fd, i == 0 ? result_.out : result_.err)) {
            close(fd);
            fd = -1;
        }
    }
    return true;
}
