/*
 * Prepares the process's standard streams and signals, and checks that its output arrived.
 * Handlers are installed with catch_signal() and finish through die_by_signal(). Failed flushes of
 * standard output leave their first errno in a shared variable, which the check reports once, on
 * request or at exit.
 */
#include "process_guard.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void open_standard_descriptors()
{
    for (;;) {
        int fd = open("/dev/null", O_RDWR);
        if (fd < 0)
            return;
        // open() returns the lowest free descriptor. With only 1 closed, the first round fills it
        // and the second gets 3, which is closed again.
        if (fd > STDERR_FILENO) {
            close(fd);
            return;
        }
    }
}

const std::vector<int>& ending_signals()
{
    static const std::vector<int> signals = [] {
        std::vector<int> list{SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2,
                              SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,   SIGPWR};
        for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
            list.push_back(sig);
        return list;
    }();
    return signals;
}

void catch_signal(int sig, void (*handler)(int))
{
    struct sigaction now;
    // A signal ignored from the start, as SIGHUP is under nohup, stays ignored.
    if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN)
        return;
    struct sigaction wanted {};
    wanted.sa_handler = handler;
    sigemptyset(&wanted.sa_mask);
    sigaction(sig, &wanted, nullptr);
}

void die_by_signal(int sig)
{
    // The default action makes the parent see a death by this signal, not an ordinary exit.
    std::signal(sig, SIG_DFL);
    std::raise(sig);  // inside the handler it is blocked: it ends the process when the handler returns
}

void buffer_discarded_standard_error()
{
    struct stat err, null;
    // Equal device numbers identify the null device whatever path opened it.
    if (fstat(STDERR_FILENO, &err) == 0 && S_ISCHR(err.st_mode) && stat("/dev/null", &null) == 0 &&
        S_ISCHR(null.st_mode) && err.st_rdev == null.st_rdev)
        std::setvbuf(stderr, nullptr, _IOFBF, BUFSIZ);
}

static int standard_output_error;  // errno of the first failed flush

void flush_standard_output()
{
    errno = 0;
    if (std::fflush(stdout) != 0 && standard_output_error == 0)
        standard_output_error = errno;
}

bool standard_output_arrived()
{
    static bool reported;
    flush_standard_output();
    // The error flag also remembers writes that failed before this flush; then no errno was noted
    // and the message gives no reason.
    if (!std::ferror(stdout))
        return true;
    if (!reported) {
        reported = true;
        if (standard_output_error != 0)
            std::fprintf(stderr, "\nCannot write standard output: %s\n", std::strerror(standard_output_error));
        else
            std::fprintf(stderr, "\nCannot write standard output.\n");
    }
    return false;
}

static void verify_standard_output()
{
    // exit() must not be called again from an exit handler; _exit() still sets the code.
    if (!standard_output_arrived())
        _exit(255);
}

void check_standard_output_at_exit()
{
    std::atexit(verify_standard_output);
}
