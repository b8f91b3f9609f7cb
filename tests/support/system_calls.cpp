/*
 * Runs a program under strace and turns strace's text output into a list of calls. strace_unusable
 * settles beforehand whether that can work, by finding the binary and tracing a trivial program.
 * run_traced looks the binary up again but relies on that answer having been empty.
 * failing_reads_of only builds options, to be handed to run_traced.
 */
#include "system_calls.h"

#include <cstdlib>
#include <unistd.h>

namespace {

const char* strace_path()
{
    for (const char* path : {"/usr/bin/strace", "/bin/strace"})
        if (access(path, X_OK) == 0)
            return path;
    return nullptr;
}

}  // namespace

std::string strace_unusable()
{
    // The static is initialised by the first call, so the probe runs once per process and later
    // calls reuse its answer.
    static const std::string why = [] {
        const char* strace = strace_path();
        if (!strace)
            return std::string("strace is not installed (Debian package strace)");
        // An installed strace may still be refused ptrace, in a container for instance, so only a
        // real trace tells.
        program_result probe = run_program(strace, {"-o", "/dev/null", "/bin/true"});
        if (probe.exit_code != 0)
            return "strace cannot trace here (no ptrace?): " + probe.err;
        return std::string();
    }();
    return why;
}

program_result run_traced(const std::vector<std::string>& strace_options, const std::string& program,
                          const std::vector<std::string>& args, const run_options& options,
                          std::vector<system_call>* trace)
{
    temp_dir trace_dir;
    std::string trace_file = trace ? trace_dir / "trace" : "/dev/null";
    // LeakSanitizer cannot work in a traced process: a sanitized build runs without it.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // -E sets the variable for the traced program alone. Existing options stay in front, since the
    // last setting of a flag wins: "a=1" becomes "a=1:detect_leaks=0".
    std::vector<std::string> strace_args{"-o", trace_file, "-E",
                                         std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                                             "detect_leaks=0"};
    // strace takes everything after the program's name as the program's own arguments, so its
    // options must come first.
    strace_args.insert(strace_args.end(), strace_options.begin(), strace_options.end());
    strace_args.push_back(program);
    strace_args.insert(strace_args.end(), args.begin(), args.end());
    program_result result = run_program(strace_path(), strace_args, options);
    if (trace) {
        trace->clear();
        for (const std::string& line : lines_of(read_file(trace_file))) {
            // name(args) = result, the result aligned with blanks before its "=".
            std::size_t open = line.find('(');
            std::size_t equals = line.rfind(" = ");
            // In "close(3)   = 0" the search steps back over the blanks to the parenthesis at 7;
            // with the opening one at 5, args is "3" and result "0".
            std::size_t close = equals == std::string::npos ? equals : line.find_last_not_of(' ', equals);
            // Signal and exit lines are no calls, and a line without both its closing parenthesis
            // and a result cannot be split, so they are dropped.
            if (line.starts_with("---") || line.starts_with("+++") || open == std::string::npos ||
                close == std::string::npos || close <= open || line[close] != ')')
                continue;
            trace->push_back({line.substr(0, open), line.substr(open + 1, close - open - 1), line.substr(equals + 3)});
        }
    }
    return result;
}

std::vector<std::string> failing_reads_of(const std::string& path, int nth)
{
    // The trailing plus stretches the injection: with nth 3, "when=3+" fails the third read and
    // those after it, where "when=3" would fail the third alone.
    return {"-P", path, "-e", "trace=read", "-e", "inject=read:error=EIO:when=" + std::to_string(nth) + "+"};
}
