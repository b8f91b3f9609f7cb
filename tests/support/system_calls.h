// A built program run under strace, for tests of the system calls it makes:
// their order, and failures or signals injected into chosen ones. Where
// strace is missing or may not trace, these tests are skipped, saying why.
#pragma once

#include "run_program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Empty when strace is installed and may trace here; otherwise why not.
std::string strace_unusable();

#define SKIP_WITHOUT_STRACE()                                                                  \
    do {                                                                                       \
        if (std::string why = strace_unusable(); !why.empty())                                 \
            GTEST_SKIP() << "needs strace to watch or fail the program's system calls: " << why; \
    } while (0)

// One call of a trace: its name, its arguments as strace shows them (with -y,
// a descriptor with its path: 3</dir/file>), and its result ("0", "-1 EIO ...").
struct system_call {
    std::string name;
    std::string args;
    std::string result;
};

// Runs program with args under strace with strace_options (-e trace=...,
// -e inject=...); the calls traced go into *trace when it is given.
program_result run_traced(const std::vector<std::string>& strace_options, const std::string& program,
                          const std::vector<std::string>& args, const run_options& options,
                          std::vector<system_call>* trace = nullptr);

// The injection that makes every read of path fail with EIO from its nth read
// on (counting from 1): a disk that dies during the run.
std::vector<std::string> failing_reads_of(const std::string& path, int nth);
