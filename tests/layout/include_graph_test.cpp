/*
 * Runs the layout check on the real source tree, which must give no violations, and on small trees
 * written to a temporary directory, each built to break one rule except the first, which breaks
 * none. write_tree turns a map of file names and includes into files on disk. The parameterised
 * test compares the whole list of messages, so one too many, one missing or one out of order fails
 * it.
 */
#include "include_graph.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace fs = std::filesystem;

namespace {

TEST(layout, the_product_code_keeps_its_arrows_one_way)
{
    const std::vector<std::string> violations = layout_violations(PROJECT_SOURCE_DIR);
    std::string all;
    for (const std::string& v : violations)
        all += v + "\n";
    EXPECT_TRUE(violations.empty()) << all;
}

// A small tree of files, each with the names it includes.
void write_tree(const fs::path& root, const std::map<std::string, std::vector<std::string>>& files)
{
    for (const auto& [file, names] : files) {
        fs::create_directories((root / file).parent_path());
        std::ofstream out(root / file);
        for (const std::string& name : names)
            out << "#include \"" << name << "\"\n";
        // Each file also gets an angle-bracket include, which the check must pass over without a
        // message.
        out << "#include <vector>\n";
    }
}

struct broken_tree {
    const char* name;
    std::map<std::string, std::vector<std::string>> files;
    std::vector<std::string> violations;
};

// PrintToStringParamName builds the test names through this, so a name may hold only letters,
// digits and underscores and must be unique.
void PrintTo(const broken_tree& c, std::ostream* os) { *os << c.name; }

class broken_layout : public ::testing::TestWithParam<broken_tree> {};

TEST_P(broken_layout, is_named)
{
    temp_dir dir;
    write_tree(dir.path(), GetParam().files);
    EXPECT_EQ(layout_violations(dir.path()), GetParam().violations);
}

// Expected messages stand in the order layout_violations gives them: by including file in name
// order, then module circles, then library circles. In the last tree only the folders form a
// circle; its modules run player/q, cli/c, player/p.
INSTANTIATE_TEST_SUITE_P(
    trees, broken_layout,
    ::testing::Values(
        broken_tree{"sound",
                    {{"format/a.h", {}},
                     {"decoder/b.h", {"a.h"}},
                     {"decoder/b.cpp", {"b.h", "a.h"}},
                     {"tapegrab/main.cpp", {"b.h", "run.h"}},
                     {"tapegrab/run.h", {}}},
                    {}},
        broken_tree{"libraries_reaching_up_by_name_and_by_path",
                    {{"decoder/b.cpp", {"grab_run.h"}},
                     {"tapegrab/grab_run.h", {}},
                     {"player/c.cpp", {"../tapefeed/feed_run.h"}},
                     {"tapefeed/feed_run.h", {}}},
                    {"library file decoder/b.cpp includes the program's header tapegrab/grab_run.h",
                     "library file player/c.cpp includes the program's header tapefeed/feed_run.h"}},
        broken_tree{"two_modules_including_each_other",
                    {{"decoder/a.h", {}},
                     {"decoder/a.cpp", {"a.h", "b.h"}},
                     {"decoder/b.h", {}},
                     {"decoder/b.cpp", {"b.h", "a.h"}}},
                    {"modules include each other: decoder/a, decoder/b"}},
        broken_tree{"the_decoders_knowing_each_other",
                    {{"decoder/a.cpp", {"r.h"}}, {"rescue/r.h", {}}},
                    {"decoder/a.cpp includes rescue/r.h: the two decoders know nothing of each other"}},
        broken_tree{"libraries_in_a_circle",
                    {{"cli/c.h", {}},
                     {"cli/c.cpp", {"c.h", "p.h"}},
                     {"player/p.h", {}},
                     {"player/q.cpp", {"c.h"}}},
                    {"libraries include each other: cli, player"}}),
    ::testing::PrintToStringParamName());

}  // namespace
