// Benchmark, not a test: the built tapefeed playing fsk signals into a
// pseudo-terminal with its line log, idle and with every CPU kept busy, with
// real-time scheduling as the system grants it and without. Prints how late
// the edges come after their deadlines: median, 99th percentile, maximum.
#include "line_log_reading.h"
#include "player_fixture.h"
#include "run_program.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <linux/capability.h>

namespace {

constexpr int signals = 2;
constexpr int durations_per_signal = 200;  // of 2 to 50 ms: some 5 s a signal
constexpr std::uint16_t pause_ms = 200;

// The fixed seed repeats the same durations at each start of the benchmark. The values are tenths
// of a millisecond, so 20 to 500 means 2 to 50 ms.
std::vector<std::vector<std::uint16_t>> make_signals()
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> tenths(20, 500);
    std::vector<std::vector<std::uint16_t>> all(signals);
    for (std::vector<std::uint16_t>& s : all)
        for (int i = 0; i < durations_per_signal; ++i)
            s.push_back(static_cast<std::uint16_t>(tenths(random)));
    return all;
}

// Every CPU kept busy by processes of their own, until the object goes.
class cpu_load {
public:
    cpu_load()
    {
        // Two more processes than CPUs leave none idle for the player. hardware_concurrency may
        // return 0 when the count is unknown; 1 is then assumed and 3 processes start.
        unsigned n = std::max(1u, std::thread::hardware_concurrency()) + 2;
        for (unsigned i = 0; i < n; ++i) {
            pid_t pid = fork();
            if (pid == 0) {
                volatile unsigned long spin = 0;
                for (;;)
                    spin = spin * 2862933555777941757ul + 3037000493ul;
            }
            // The -1 of a failed fork must not be kept: passed to kill, it would signal every
            // process this one has the right to signal.
            if (pid > 0)
                pids_.push_back(pid);
        }
        usleep(200000);
    }
    ~cpu_load()
    {
        for (pid_t pid : pids_)
            kill(pid, SIGKILL);
        for (pid_t pid : pids_)
            waitpid(pid, nullptr, 0);
    }
    cpu_load(const cpu_load&) = delete;
    cpu_load& operator=(const cpu_load&) = delete;

private:
    std::vector<pid_t> pids_;
};

struct run_figures {
    std::vector<double> lateness_us;
    bool real_time;
};

// Plays the signals; without_real_time takes away the right to it first.
run_figures play(const std::vector<std::vector<std::uint16_t>>& all, bool without_real_time)
{
    temp_dir dir;
    std::string image = untitled;
    for (const std::vector<std::uint16_t>& s : all)
        image += chunk("fsk ", pause_ms, fsk_body(s));
    write_file(dir / "tape.cas", image);
    pty_end end;
    line_reader reader(end.read_fd());
    std::string device = end.device();
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        int null_fd = open("/dev/null", O_WRONLY);
        int err_fd = open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(null_fd, 1);
        dup2(err_fd, 2);
        // The rights are given up between fork and exec, so the benchmark itself keeps them for
        // its other runs, while the limit and the reduced capability set carry over to tapefeed.
        if (without_real_time) {
            rlimit none{0, 0};
            setrlimit(RLIMIT_RTPRIO, &none);
            prctl(PR_CAPBSET_DROP, CAP_SYS_NICE, 0, 0, 0);  // root keeps no right to it past exec
        }
        if (chdir(dir.path().c_str()) == 0)
            execl(TAPEFEED_PATH, "tapefeed", "tape.cas", device.c_str(), "--line-log", "line.log",
                  static_cast<char*>(nullptr));
        // _exit leaves alone the exit handlers and unwritten output copied from the parent; the
        // code 127 makes the parent throw.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    reader.finish();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("tapefeed failed: " + read_file(dir / "err"));
    std::vector<line_event> log = read_line_log(read_file(dir / "line.log"));
    // real_time records what tapefeed reported, not what was asked for, so a run with
    // without_real_time false can still come out as "no real-time".
    run_figures figures{{}, read_file(dir / "err").find("Real-time scheduling is not granted") == std::string::npos};
    for (std::size_t k = 0; k < all.size(); ++k) {
        // Deadlines count from the signal's own pause, so lateness in one signal is not carried
        // into the next. With the pause logged at 1000000 us the signal starts at 1200000, and an
        // edge planned at 35 tenths is due at 1203500; logged at 1203580, it is 80 us late.
        std::int64_t start = log[index_of_pause(log, k)].us + pause_ms * 1000;
        std::vector<line_event> edges = events_after_pause(log, k);
        std::vector<planned_edge> planned = planned_edges({all[k]});
        // Edges and plan are paired by index, so one missing or extra edge would shift the figures
        // after it.
        if (edges.size() != planned.size())
            throw std::runtime_error("the log holds other edges than the signal");
        for (std::size_t i = 0; i < edges.size(); ++i)
            figures.lateness_us.push_back(static_cast<double>(edges[i].us - (start + planned[i].at_tenths * 100)));
    }
    return figures;
}

// Takes the value at q times the last index, rounded: of 101 values, 0.99 picks index 99 and 1 the
// largest. There must be at least one value; the copy is there to be sorted.
double quantile(std::vector<double> values, double q)
{
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5)];
}

void report(const char* condition, const run_figures& f)
{
    std::printf("  %-28s %-20s %4zu edges: median %7.1f us, 99th percentile %7.1f us, max %8.1f us\n", condition,
                f.real_time ? "real-time" : "no real-time", f.lateness_us.size(), quantile(f.lateness_us, 0.5),
                quantile(f.lateness_us, 0.99), quantile(f.lateness_us, 1));
}

}  // namespace

int main()
{
    std::vector<std::vector<std::uint16_t>> all = make_signals();
    std::printf("Lateness of the edges of fsk signals after their deadlines, %d durations of 2 to 50 ms\n"
                "into a pseudo-terminal, from tapefeed's line log (aim: under 1 ms)\n",
                signals * durations_per_signal);
    report("idle", play(all, false));
    report("idle", play(all, true));
    {
        // The load lasts for this block: it spins through both runs and is stopped at the closing
        // brace.
        cpu_load busy;
        report("every CPU busy", play(all, false));
        report("every CPU busy", play(all, true));
    }
    return 0;
}
