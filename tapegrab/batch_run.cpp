#include "batch_run.h"

#include "process_guard.h"
#include "terminal_text.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// What a child printed before its turn, in the order it came.
struct held_piece {
    std::FILE* stream;
    std::string bytes;
};

struct child_run {
    pid_t pid = -1;
    int fds[2] = {-1, -1};  // its standard output and standard error, read here
    std::vector<held_piece> held;
    bool ended = false;
    int status = 0;  // as waitpid gives it
};

std::FILE* const streams[2] = {stdout, stderr};

// The signals that end the batch end its children too, each of which then
// removes its temporary files.
std::vector<struct sigaction> actions_at_start;

// The children running, for the signal handler.
constexpr std::size_t most_children = 1024;
volatile pid_t running_children[most_children];

extern "C" void end_children_and_die(int sig)
{
    for (volatile pid_t& pid : running_children)
        if (pid > 0)
            kill(pid, sig);
    die_by_signal(sig);
}

void forward_signals()
{
    const std::vector<int>& signals = ending_signals();
    actions_at_start.resize(signals.size());
    for (std::size_t i = 0; i < signals.size(); ++i) {
        sigaction(signals[i], nullptr, &actions_at_start[i]);
        catch_signal(signals[i], end_children_and_die);
    }
}

void note_running(pid_t pid, pid_t in_place_of)
{
    for (volatile pid_t& slot : running_children)
        if (slot == in_place_of) {
            slot = pid;
            return;
        }
}

void pass_on(std::FILE* stream, const std::string& bytes)
{
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
}

// In the child: its own standard streams on the pipes, nothing else of the
// batch kept open, the signals as they were at start.
[[noreturn]] void become_child(const std::vector<child_run>& runs, int out, int err, const std::string& recording,
                               int (*decode_one)(const std::string&))
{
    for (std::size_t i = 0; i < actions_at_start.size(); ++i)
        sigaction(ending_signals()[i], &actions_at_start[i], nullptr);
    if (dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0)
        _exit(255);
    close(out);
    close(err);
    for (const child_run& run : runs)
        for (int fd : run.fds)
            if (fd >= 0)
                close(fd);
    std::exit(decode_one(recording));
}

// Starts the child of one recording; when it cannot be started, the run has
// ended at once, failed, with the reason held for its turn.
void start(std::vector<child_run>& runs, std::size_t index, const std::string& recording,
           int (*decode_one)(const std::string&))
{
    child_run& run = runs[index];
    int out[2] = {-1, -1}, err[2] = {-1, -1};
    pid_t pid = -1;
    if (pipe(out) == 0 && pipe(err) == 0) {
        std::fflush(nullptr);
        pid = fork();
        if (pid == 0)
            become_child(runs, out[1], err[1], recording, decode_one);
    }
    int error = errno;
    for (int fd : {out[1], err[1]})
        if (fd >= 0)
            close(fd);
    if (pid < 0) {
        for (int fd : {out[0], err[0]})
            if (fd >= 0)
                close(fd);
        run.held.push_back({stderr, recording + ": cannot start its decode: " + std::strerror(error) + "\n"});
        run.ended = true;
        run.status = W_EXITCODE(255, 0);
        return;
    }
    run.pid = pid;
    run.fds[0] = out[0];
    run.fds[1] = err[0];
    note_running(pid, 0);
}

void pass_on_held(child_run& run)
{
    for (const held_piece& piece : run.held)
        pass_on(piece.stream, piece.bytes);
    run.held.clear();
}

// Reads what one stream of a child has: passed on when the child has its
// turn, held back otherwise; at its end the stream is closed.
void take_output(child_run& run, int which, bool its_turn)
{
    char buffer[65536];
    ssize_t got = read(run.fds[which], buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (got <= 0) {
        close(run.fds[which]);
        run.fds[which] = -1;
        return;
    }
    std::string bytes(buffer, static_cast<std::size_t>(got));
    if (its_turn)
        pass_on(streams[which], bytes);
    else
        run.held.push_back({streams[which], std::move(bytes)});
}

// A child whose streams have both ended is about to exit, or has.
void reap(child_run& run)
{
    while (waitpid(run.pid, &run.status, 0) < 0 && errno == EINTR) {
    }
    note_running(0, run.pid);
    run.ended = true;
}

// The exit code a child's end stands for, with a line naming its recording
// when it failed.
int outcome(const child_run& run, const std::string& recording)
{
    if (WIFSIGNALED(run.status)) {
        std::fprintf(stderr, "%s: the decode was ended by signal %d (%s).\n", shown(recording, stderr).c_str(),
                     WTERMSIG(run.status), strsignal(WTERMSIG(run.status)));
        return 255;
    }
    int code = WEXITSTATUS(run.status);
    if (code == 255)
        std::fprintf(stderr, "%s: failed, exit code 255.\n", shown(recording, stderr).c_str());
    return code;
}

}  // namespace

int run_batch(const std::vector<std::string>& recordings, unsigned jobs, int (*decode_one)(const std::string&))
{
    const std::size_t at_once =
        std::max<std::size_t>(1, std::min<std::size_t>({jobs, most_children, recordings.size()}));
    // The children's standard output comes through a pipe; on a terminal it is
    // still shown line by line.
    if (isatty(STDOUT_FILENO))
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
    forward_signals();

    std::vector<child_run> runs(recordings.size());
    std::size_t next = 0;     // the next recording to start
    std::size_t turn = 0;     // the recording whose output is passed on as it comes
    std::size_t running = 0;
    int worst = 0;
    while (turn < recordings.size()) {
        while (running < at_once && next < recordings.size()) {
            start(runs, next, recordings[next], decode_one);
            if (!runs[next].ended)
                ++running;
            ++next;
        }
        pass_on_held(runs[turn]);

        std::vector<pollfd> ready;
        std::vector<std::pair<std::size_t, int>> owners;  // the run and the stream of each descriptor
        for (std::size_t i = turn; i < next; ++i)
            for (int which = 0; which < 2; ++which)
                if (runs[i].fds[which] >= 0) {
                    ready.push_back({runs[i].fds[which], POLLIN, 0});
                    owners.emplace_back(i, which);
                }
        if (!ready.empty() && poll(ready.data(), ready.size(), -1) < 0 && errno != EINTR) {
            std::perror("tapegrab: poll");
            std::exit(255);
        }
        for (std::size_t k = 0; k < ready.size(); ++k)
            if (ready[k].revents != 0)
                take_output(runs[owners[k].first], owners[k].second, owners[k].first == turn);
        for (std::size_t i = turn; i < next; ++i)
            if (!runs[i].ended && runs[i].fds[0] < 0 && runs[i].fds[1] < 0) {
                reap(runs[i]);
                --running;
            }

        while (turn < recordings.size() && runs[turn].ended) {
            pass_on_held(runs[turn]);
            worst = std::max(worst, outcome(runs[turn], recordings[turn]));
            ++turn;
        }
    }
    return worst;
}

unsigned processors_available()
{
    cpu_set_t usable;
    if (sched_getaffinity(0, sizeof usable, &usable) == 0 && CPU_COUNT(&usable) > 0)
        return static_cast<unsigned>(CPU_COUNT(&usable));
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}
