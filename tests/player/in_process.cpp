/*
 * Runs feed_main in a forked copy of the test process, so that the globals it changes and its exit
 * do not touch the test itself. The parent names the port files and puts the whole dialog into a
 * pipe before the fork; the child redirects its streams, points the port tables into the working
 * directory and calls feed_main. The parent waits with a time limit and reads the output and port
 * files only once the child is gone.
 */
#include "in_process.h"

#include "feed_run.h"
#include "serial_port.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int time_out_ms = 10000;

[[noreturn]] void run_child(const std::string& work_dir, const std::array<std::string, 4>& port_files,
                            const std::vector<std::string>& args, int input_fd, const std::string& out_path,
                            const std::string& err_path)
{
    serial_device_dir = work_dir + "/dev";
    int out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out_fd < 0 || err_fd < 0 || dup2(input_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0 ||
        chdir(work_dir.c_str()) != 0)
        _exit(126);
    for (std::size_t i = 0; i < port_files.size(); ++i)
        port_devices[i] = port_files[i].c_str();
    std::vector<std::string> strings{"tapefeed"};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    int code = feed_main(static_cast<int>(strings.size()), argv.data());
    // _exit does not flush stdio, so text that feed_main left in the buffers would be lost without
    // this.
    std::fflush(nullptr);
    _exit(code);
}

int wait_for(pid_t pid, program_result& result)
{
    int status = 0;
    // With WNOHANG, 0 means that the child still runs. Each round sleeps for at least a
    // millisecond, so 10000 rounds are ten seconds or somewhat more.
    for (int waited = 0; waitpid(pid, &status, WNOHANG) == 0; ++waited) {
        if (waited == time_out_ms) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            result.err += "[killed after the time-out]\n";
            break;
        }
        usleep(1000);
    }
    return status;
}

}  // namespace

feed_run run_feed_in_process(const std::string& work_dir, const std::vector<std::string>& args,
                             const std::string& input, bool ports_exist)
{
    std::array<std::string, 4> port_files;
    for (std::size_t i = 0; i < port_files.size(); ++i) {
        port_files[i] = work_dir + "/COM" + std::to_string(i + 1);
        if (ports_exist)
            write_file(port_files[i], "");
    }
    temp_dir outputs;
    int input_pipe[2];
    if (pipe(input_pipe) != 0)
        throw std::runtime_error("pipe failed");
    if (write(input_pipe[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        throw std::runtime_error("the dialog's input does not fit the pipe");
    // Closed before the fork, so that the child holds no write end either and meets the end of
    // input after the last byte.
    close(input_pipe[1]);

    // Text still buffered here would be copied by the fork and written again by the child's flush.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0)
        run_child(work_dir, port_files, args, input_pipe[0], outputs / "out", outputs / "err");
    close(input_pipe[0]);

    feed_run run;
    int status = wait_for(pid, run.result);
    if (WIFEXITED(status))
        run.result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        run.result.signal = WTERMSIG(status);
    run.result.out = read_file(outputs / "out");
    // wait_for may already have noted a time-out in err; the note goes behind the child's own
    // text.
    run.result.err = read_file(outputs / "err") + run.result.err;
    for (std::size_t i = 0; i < port_files.size(); ++i)
        run.ports[i] = read_file(port_files[i]);
    return run;
}
