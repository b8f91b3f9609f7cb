// Runs a command several times and prints its best and median wall time, its
// best CPU time and its peak resident memory: "best median cpu maxrss_kb".
// --allow-exit N counts exit codes up to N as success (tapegrab exits 1 when
// a record is bad, as on a noisy tape).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv)
{
    int allowed_exit = 0;
    if (argc > 2 && std::string_view(argv[1]) == "--allow-exit") {
        allowed_exit = std::atoi(argv[2]);
        argc -= 2;
        argv += 2;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: measure_run [--allow-exit N] RUNS COMMAND [ARGS...]\n");
        return 2;
    }
    int runs = std::atoi(argv[1]);
    std::vector<double> walls, cpus;
    long max_rss_kb = 0;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        pid_t pid = fork();
        if (pid == 0) {
            int null_fd = open("/dev/null", O_WRONLY);
            dup2(null_fd, 1);
            dup2(null_fd, 2);
            execvp(argv[2], argv + 2);
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        walls.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!WIFEXITED(status) || WEXITSTATUS(status) > allowed_exit) {
            std::fprintf(stderr, "measure_run: %s failed\n", argv[2]);
            return 1;
        }
        cpus.push_back(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                       (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6);
        max_rss_kb = std::max(max_rss_kb, usage.ru_maxrss);
    }
    std::sort(walls.begin(), walls.end());
    std::printf("%.4f %.4f %.4f %ld\n", walls.front(), walls[walls.size() / 2],
                *std::min_element(cpus.begin(), cpus.end()), max_rss_kb);
    return 0;
}
