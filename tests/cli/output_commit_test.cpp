// The commit of several outputs, all or none, driven in one process with the
// seam that runs just before each rename.
#include "output_commit.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class output_commit_test : public ::testing::Test {
protected:
    temp_dir dir;

    // The hook is a global, so left set it would also run in the commits of later tests.
    void TearDown() override { before_output_rename = nullptr; }

    // The file is left open for commit() to finish. ASSERT_NE needs a function returning void and
    // leaves only this one, so the calling test goes on after a failure here.
    void write_output(output_commit& commit, const std::string& name, const std::string& text)
    {
        std::FILE* file = commit.create(dir / name, false);
        ASSERT_NE(file, nullptr) << name;
        std::fputs(text.c_str(), file);
    }
};

// A directory that appears at the name between the check and the rename:
// the rename fails with the first output already in place.
std::string obstructed;
// Acts on the one path in obstructed, so the first rename goes through. The file inside keeps the
// directory from being empty, so it can be neither renamed over nor removed by a plain rmdir.
void obstruct(const std::string& target)
{
    if (target == obstructed) {
        std::filesystem::create_directory(target);
        write_file(target + "/inside", "");
    }
}

struct failed_rename_case {
    const char* name;
    bool first_existed;
};

void PrintTo(const failed_rename_case& c, std::ostream* os) { *os << c.name; }

// The fixture already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class failed_renames : public output_commit_test, public ::testing::WithParamInterface<failed_rename_case> {};

TEST_P(failed_renames, put_back_what_was_there)
{
    if (GetParam().first_existed)
        write_file(dir / "one.hex", "earlier one\n");
    output_commit commit(".test-");
    write_output(commit, "one.hex", "new one\n");
    write_output(commit, "two.cas", "new two\n");
    obstructed = dir / "two.cas";
    before_output_rename = obstruct;

    testing::internal::CaptureStderr();
    // The result is held until the capture has ended, so that a failed check does not print into
    // the captured text.
    bool committed = commit.commit();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(committed);
    EXPECT_NE(err.find("\nCannot create output file " + dir / "two.cas" + ": "), std::string::npos) << err;
    if (GetParam().first_existed) {
        EXPECT_EQ(read_file(dir / "one.hex"), "earlier one\n");
        // two.cas is the directory made by the hook, not an output. The list has no one.hex.~1~
        // either, so the backup is undone along with the rename.
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"one.hex", "two.cas"})) << "no hidden file is left";
    } else {
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"two.cas"})) << "the new first output is gone too";
    }
}

INSTANTIATE_TEST_SUITE_P(first_outputs, failed_renames,
                         ::testing::Values(failed_rename_case{"earlier_file_restored", true},
                                           failed_rename_case{"new_file_removed", false}),
                         [](const auto& info) { return std::string(info.param.name); });

void terminate_before_the_second(const std::string& target)
{
    if (target.ends_with("two.cas"))
        std::raise(SIGTERM);
}

// The commit runs in a child process because the signal is meant to kill it. The parent then
// checks both halves: the child died of SIGTERM, yet two.cas, whose rename came after the signal
// was raised, holds the new text and has its backup.
TEST_F(output_commit_test, a_signal_between_the_renames_takes_effect_after_the_last)
{
    write_file(dir / "one.hex", "earlier one\n");
    write_file(dir / "two.cas", "earlier two\n");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        output_commit commit(".test-");
        for (const char* name : {"one.hex", "two.cas"}) {
            std::FILE* file = commit.create(dir / name, false);
            // An exit code is not a death by signal, so the parent's status check fails in this
            // case.
            if (file == nullptr)
                _exit(2);
            std::fprintf(file, "new %s\n", name);
        }
        before_output_rename = terminate_before_the_second;
        commit.commit();
        // Reached only if the signal did not end the process. _exit keeps the child from running
        // the parent's exit handlers or flushing its copied buffers.
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(read_file(dir / "one.hex"), "new one.hex\n");
    EXPECT_EQ(read_file(dir / "two.cas"), "new two.cas\n");
    EXPECT_EQ(read_file(dir / "two.cas.~1~"), "earlier two\n");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"one.hex", "one.hex.~1~", "two.cas", "two.cas.~1~"}))
        << "no hidden file is left";
}

TEST_F(output_commit_test, a_discarded_commit_changes_nothing)
{
    write_file(dir / "one.hex", "earlier one\n");
    {
        // The block ends without commit(), so the destructor has to discard both temporary files.
        output_commit commit(".test-");
        write_output(commit, "one.hex", "new one\n");
        write_output(commit, "two.cas", "new two\n");
    }
    EXPECT_EQ(read_file(dir / "one.hex"), "earlier one\n");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"one.hex"}));
}

}  // namespace
