// Benchmark, not a test: the built tapefeed playing into a FIFO. Prints how
// far its leader pauses are off, the CPU time it uses during a long pause and
// the byte rate of its paced line.
#include "player_fixture.h"
#include "run_program.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr double ns_per_ms = 1e6;

struct run_figures {
    received got;
    double cpu_ms;
};

// Plays the image into a FIFO and returns what arrived and the CPU time used.
run_figures play(const std::string& image)
{
    temp_dir dir;
    write_file(dir / "tape.cas", image);
    fifo_end end(dir / "line");
    line_reader reader(end.read_fd());
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 1);
        if (chdir(dir.path().c_str()) == 0)
            execl(TAPEFEED_PATH, "tapefeed", "tape.cas", end.device().c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("tapefeed failed");
    double cpu_us = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    return {reader.finish(), cpu_us / 1000};
}

// One byte a record at 115200 baud, so that the gap between two arrivals is
// the pause plus one frame of 87 microseconds.
void leader_pauses()
{
    const std::vector<std::uint16_t> asked{0, 250, 3000};
    const int runs = 5;
    std::string image = untitled + baud_chunk(65535) + data_chunk(0, "s");  // divisor 1: 115200 baud
    for (std::size_t k = 0; k < asked.size(); ++k)
        image += data_chunk(asked[k], std::string(1, static_cast<char>('a' + k)));
    std::vector<std::vector<double>> errors(asked.size());
    for (int run = 0; run < runs; ++run) {
        received got = play(image).got;
        for (std::size_t k = 0; k < asked.size(); ++k) {
            double gap_ns = static_cast<double>(got.ns[k + 1] - got.ns[k]) - 1e10 / 115200;
            errors[k].push_back(gap_ns / ns_per_ms - asked[k]);
        }
    }
    std::printf("Leader pause, measured minus asked (%d runs; aim: under 2 ms)\n", runs);
    for (std::size_t k = 0; k < asked.size(); ++k) {
        auto [low, high] = std::minmax_element(errors[k].begin(), errors[k].end());
        double sum = 0;
        for (double e : errors[k])
            sum += e;
        std::printf("  %5u ms: mean %+.3f ms, min %+.3f ms, max %+.3f ms\n", static_cast<unsigned>(asked[k]),
                    sum / runs, *low, *high);
    }
}

void pause_cpu_time()
{
    run_figures figures = play(untitled + data_chunk(5000, "x"));
    std::printf("CPU time of a whole run with a 5000 ms pause: %.3f ms (aim: under 50 ms)\n", figures.cpu_ms);
}

void paced_byte_rate()
{
    std::printf("Byte rate of a paced line, one record of up to 3 s (aim: within 1%% of baud / 10)\n");
    for (std::uint32_t baud : {600u, 9600u, 115200u}) {
        std::size_t count = std::min<std::size_t>(baud / 10 * 3, 8192);
        run_figures figures = play(untitled + baud_chunk(static_cast<std::uint16_t>(baud == 115200 ? 65535 : baud)) +
                                   data_chunk(0, std::string(count, 'U')));
        const received& got = figures.got;
        if (got.ns.size() != count)
            throw std::runtime_error("bytes were lost");
        double seconds = static_cast<double>(got.ns.back() - got.ns.front()) / 1e9;
        double rate = static_cast<double>(count - 1) / seconds;
        double expected = baud / 10.0;
        std::printf("  %6u baud, %4zu bytes: %9.2f bytes/s, expected %8.1f, off by %+.4f%%, CPU %.1f ms\n",
                    static_cast<unsigned>(baud), count, rate, expected, (rate / expected - 1) * 100, figures.cpu_ms);
    }
}

}  // namespace

int main()
{
    leader_pauses();
    pause_cpu_time();
    paced_byte_rate();
    return 0;
}
