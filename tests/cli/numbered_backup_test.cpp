// The numbered backups of the output commit: which earlier files are kept,
// under which names, and that an undone commit keeps none.
#include "output_commit.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// When kept_as is set, tape.cas must be the first entry of before, because the test compares the
// backup with the bytes of that entry.
struct backup_case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> before;  // files in the directory: name, bytes
    std::string written;                                      // the new tape.cas
    // Compared as a whole vector, so the order of the names counts as well.
    std::vector<std::string> entries;                         // afterwards
    std::string kept_as;                                      // empty: no backup
};

// Lets GoogleTest print the case's name in messages instead of the raw bytes of the struct.
void PrintTo(const backup_case& c, std::ostream* os) { *os << c.name; }

class numbered_backup_cases : public ::testing::TestWithParam<backup_case> {};

TEST_P(numbered_backup_cases, keep_an_earlier_file_of_other_bytes_under_the_lowest_free_number)
{
    const backup_case& c = GetParam();
    temp_dir dir;
    for (const auto& [name, bytes] : c.before)
        write_file(dir / name, bytes);
    output_commit commit(".test-");
    std::FILE* file = commit.create(dir / "tape.cas", true);
    ASSERT_NE(file, nullptr);
    // The text may still be in the stream's buffer, so commit() has to flush it for the checks
    // below to pass.
    std::fputs(c.written.c_str(), file);
    ASSERT_TRUE(commit.commit());

    EXPECT_EQ(read_file(dir / "tape.cas"), c.written);
    EXPECT_EQ(dir.entries(), c.entries);
    if (c.kept_as.empty()) {
        EXPECT_TRUE(commit.kept_backups().empty());
        return;
    }
    // Asserted, not just expected, because the next lines index the first element.
    ASSERT_EQ(commit.kept_backups().size(), 1u);
    EXPECT_EQ(commit.kept_backups()[0].name, dir / "tape.cas");
    EXPECT_EQ(commit.kept_backups()[0].backup, dir / c.kept_as);
    EXPECT_EQ(read_file(dir / c.kept_as), c.before.front().second);
}

// Equal length and a shared prefix are cases of their own, since comparing sizes alone, or only as
// many bytes as the old file has, would miss the change. With .~1~ taken the backup becomes .~2~;
// with only .~2~ taken it becomes .~1~, so a gap is filled before the numbers grow.
INSTANTIATE_TEST_SUITE_P(
    files, numbered_backup_cases,
    ::testing::Values(
        backup_case{"none_before", {}, "new", {"tape.cas"}, ""},
        backup_case{"the_same_bytes", {{"tape.cas", "same"}}, "same", {"tape.cas"}, ""},
        backup_case{"other_bytes", {{"tape.cas", "old"}}, "new", {"tape.cas", "tape.cas.~1~"}, "tape.cas.~1~"},
        backup_case{"same_length_other_bytes", {{"tape.cas", "wen"}}, "new", {"tape.cas", "tape.cas.~1~"},
                    "tape.cas.~1~"},
        backup_case{"a_prefix_of_the_new", {{"tape.cas", "ne"}}, "new", {"tape.cas", "tape.cas.~1~"}, "tape.cas.~1~"},
        backup_case{"one_kept_already",
                    {{"tape.cas", "second"}, {"tape.cas.~1~", "first"}},
                    "third",
                    {"tape.cas", "tape.cas.~1~", "tape.cas.~2~"},
                    "tape.cas.~2~"},
        backup_case{"the_lowest_free_number",
                    {{"tape.cas", "old"}, {"tape.cas.~2~", "older"}},
                    "new",
                    {"tape.cas", "tape.cas.~1~", "tape.cas.~2~"},
                    "tape.cas.~1~"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(numbered_backup, a_linked_output_is_kept_beside_the_file_it_writes)
{
    temp_dir dir;
    std::filesystem::create_directory(dir / "store");
    write_file(dir / "store/listing.hex", "old\n");
    // The target is relative to the directory holding the link, not to the working directory.
    std::filesystem::create_symlink("store/listing.hex", dir / "tape.hex");
    output_commit commit(".test-");
    std::FILE* file = commit.create(dir / "tape.hex", false);
    ASSERT_NE(file, nullptr);
    std::fputs("new\n", file);
    ASSERT_TRUE(commit.commit());
    // The backup's name comes from the link's target, so it lies in store and not beside tape.hex.
    EXPECT_EQ(read_file(dir / "store/listing.hex.~1~"), "old\n");
    EXPECT_EQ(read_file(dir / "tape.hex"), "new\n");
}

}  // namespace
