// Replays every kept fuzz input through the body of its fuzz target: the
// seeds in fuzz/seeds/<target>/ and the inputs that once broke a target, which
// fuzz/run_fuzzers.sh keeps in fuzz/regressions/<target>/.
#include "fuzz_targets.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct fuzz_target {
    const char* name;  // of its directories, and of its fuzzer without "fuzz_"
    const char* (*body)(const std::uint8_t*, std::size_t);
};

void PrintTo(const fuzz_target& target, std::ostream* os) { *os << target.name; }

const fuzz_target fuzz_targets[] = {
    {"wav_decode", fuzz_wav_decode},
    {"cas_read", fuzz_cas_read},
    {"command_line", fuzz_command_line},
};

const char* const kept_kinds[] = {"seeds", "regressions"};

fs::path fuzz_dir() { return FUZZ_DIR; }

// The input files of one target, in name order; none when the directory is absent.
std::vector<fs::path> kept_inputs(const char* kind, const char* target)
{
    std::vector<fs::path> files;
    fs::path dir = fuzz_dir() / kind / target;
    if (fs::is_directory(dir))
        for (const fs::directory_entry& entry : fs::directory_iterator(dir))
            if (entry.is_regular_file() && entry.path().filename().string().front() != '.')
                files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Sends standard output and standard error to /dev/null while it lives: a
// decode with diagnostics prints every bit.
class silenced_output {
public:
    silenced_output()
    {
        std::fflush(stdout);
        std::fflush(stderr);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        close(null);
    }
    ~silenced_output()
    {
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(saved_out_, 1);
        dup2(saved_err_, 2);
        close(saved_out_);
        close(saved_err_);
    }
    silenced_output(const silenced_output&) = delete;
    silenced_output& operator=(const silenced_output&) = delete;

private:
    int saved_out_ = dup(1);
    int saved_err_ = dup(2);
};

// Works in the scratch directory that run_fuzzers.sh gives the command-line
// fuzzer, so that a kept input opens the same files it did there.
class in_scan_directory {
public:
    in_scan_directory() : previous_(fs::current_path()) { fs::current_path(fuzz_dir() / "scan_dir"); }
    ~in_scan_directory() { fs::current_path(previous_); }
    in_scan_directory(const in_scan_directory&) = delete;
    in_scan_directory& operator=(const in_scan_directory&) = delete;

private:
    fs::path previous_;
};

class fuzz_replay : public ::testing::TestWithParam<fuzz_target> {};

TEST_P(fuzz_replay, every_kept_input_returns_with_the_invariants_held)
{
    const fuzz_target& target = GetParam();
    std::vector<fs::path> inputs = kept_inputs("seeds", target.name);
    ASSERT_FALSE(inputs.empty()) << "no seeds for " << target.name;
    std::vector<fs::path> regressions = kept_inputs("regressions", target.name);
    inputs.insert(inputs.end(), regressions.begin(), regressions.end());

    in_scan_directory scan_directory;
    std::size_t held = 0;
    for (const fs::path& input : inputs) {
        std::string bytes = read_file(input.string());
        const char* broken;
        {
            silenced_output quiet;
            broken = target.body(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        }
        if (broken)
            ADD_FAILURE() << input << ": " << broken;
        else
            ++held;
    }
    EXPECT_EQ(held, inputs.size()) << regressions.size() << " regression inputs";
}

INSTANTIATE_TEST_SUITE_P(targets, fuzz_replay, ::testing::ValuesIn(fuzz_targets),
                         [](const ::testing::TestParamInfo<fuzz_target>& info) { return std::string(info.param.name); });

// An input kept under a name no target has would never be replayed.
TEST(fuzz_inputs, every_kept_input_directory_names_a_fuzz_target)
{
    for (const char* kind : kept_kinds) {
        fs::path dir = fuzz_dir() / kind;
        if (!fs::is_directory(dir))
            continue;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
            if (entry.path().filename().string().front() == '.' || !entry.is_directory())
                continue;
            std::string name = entry.path().filename().string();
            bool known = std::any_of(std::begin(fuzz_targets), std::end(fuzz_targets),
                                     [&](const fuzz_target& target) { return name == target.name; });
            EXPECT_TRUE(known) << entry.path() << " names no fuzz target";
        }
    }
}

}  // namespace
