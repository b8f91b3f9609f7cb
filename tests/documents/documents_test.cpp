// The programs' --help, their manual pages and the README tell the same:
// every option in each, the switches and the device in every synopsis, the
// suite's version in every page, and each page pointing to the other two.
#include "run_program.h"
#include "version.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

const std::string source_dir = PROJECT_SOURCE_DIR;

struct program_case {
    const char* name;
    const char* path;
    std::vector<std::string> in_every_synopsis;  // as --help and the README write it
    std::string in_the_page_synopsis;            // as the manual page's source writes it
};

void PrintTo(const program_case& c, std::ostream* os) { *os << c.name; }

// The manual page's source with its escaped hyphens plain.
std::string page_of(const std::string& program)
{
    std::string page = read_file(source_dir + "/man/" + program + ".1");
    return std::regex_replace(page, std::regex(R"(\\-)"), "-");
}

struct option_names {
    char short_name;
    std::string long_name;
};

// The options --help lists, one a line: "  -j, --jobs=N  text" or "      --name  text".
std::vector<option_names> options_in(const std::string& help)
{
    std::vector<option_names> options;
    std::regex line(R"(^  (?:-([A-Za-z]), |    )--([a-z][a-z-]*))");
    for (const std::string& text : lines_of(help)) {
        std::smatch m;
        if (std::regex_search(text, m, line))
            options.push_back({m[1].length() > 0 ? m[1].str()[0] : '\0', m[2].str()});
    }
    return options;
}

class documents : public ::testing::TestWithParam<program_case> {};

TEST_P(documents, name_every_option_that_help_lists)
{
    program_result help = run_program(GetParam().path, {"--help"});
    ASSERT_EQ(help.exit_code, 0);
    std::vector<option_names> options = options_in(help.out);
    ASSERT_GE(options.size(), 2u) << help.out;
    const std::string page = page_of(GetParam().name);
    const std::string readme = read_file(source_dir + "/README.md");
    for (const option_names& option : options) {
        SCOPED_TRACE("--" + option.long_name);
        EXPECT_NE(page.find("--" + option.long_name), std::string::npos) << "in the manual page";
        if (option.short_name != '\0') {
            EXPECT_NE(page.find(std::string("-") + option.short_name), std::string::npos) << "in the manual page";
        }
        const std::string short_form = std::string("-") + option.short_name;
        bool in_readme = readme.find("--" + option.long_name) != std::string::npos ||
                         (option.short_name != '\0' && (readme.find(short_form + " ") != std::string::npos ||
                                                        readme.find(short_form + "`") != std::string::npos));
        EXPECT_TRUE(in_readme) << "in the README";
    }
}

TEST_P(documents, show_the_whole_command_line_in_every_synopsis)
{
    program_result help = run_program(GetParam().path, {"--help"});
    std::string synopsis;  // the usage lines: "Usage: ..." and "  or:  ..."
    for (const std::string& line : lines_of(help.out))
        if (line.starts_with("Usage: ") || line.starts_with("  or:  "))
            synopsis += line + "\n";
    const std::string readme = read_file(source_dir + "/README.md");
    const std::string page = read_file(source_dir + "/man/" + GetParam().name + ".1");
    const std::string page_synopsis = page.substr(page.find(".SH SYNOPSIS"), page.find(".SH DESCRIPTION") -
                                                                                  page.find(".SH SYNOPSIS"));
    for (const std::string& part : GetParam().in_every_synopsis) {
        EXPECT_NE(synopsis.find(part), std::string::npos) << part << " in --help: " << synopsis;
        std::regex readme_synopsis("\n    " + std::string(GetParam().name) + " [^\n]*" +
                                   std::regex_replace(part, std::regex(R"([\[\]|/.])"), R"(\$&)"));
        EXPECT_TRUE(std::regex_search(readme, readme_synopsis)) << part << " in the README's synopsis";
    }
    EXPECT_NE(page_synopsis.find(GetParam().in_the_page_synopsis), std::string::npos) << page_synopsis;
}

TEST_P(documents, give_the_version_and_point_to_the_other_programs)
{
    const std::string page = read_file(source_dir + "/man/" + GetParam().name + ".1");
    EXPECT_NE(lines_of(page).at(0).find("\"tapetools " TAPETOOLS_VERSION "\""), std::string::npos)
        << lines_of(page).at(0);
    program_result version = run_program(GetParam().path, {"--version"});
    EXPECT_EQ(version.out, std::string(GetParam().name) + " " TAPETOOLS_VERSION "\n");
    const std::string see_also = page.substr(page.find(".SH SEE ALSO"));
    for (const char* other : {"tapegrab", "tapefeed", "tapewav"})
        if (other != std::string(GetParam().name)) {
            EXPECT_NE(see_also.find(std::string(".BR ") + other + " (1)"), std::string::npos) << other;
        }
}

INSTANTIATE_TEST_SUITE_P(
    programs, documents,
    ::testing::Values(program_case{"tapegrab", TAPEGRAB_PATH, {"[/d] [/f] [/r]", "--batch"}, ".RB [ /r ]"},
                      program_case{"tapefeed", TAPEFEED_PATH, {"[/1 | /2 | /3 | /4] [device]"}, ".RI [ device ]"},
                      program_case{"tapewav", TAPEWAV_PATH, {"IMAGE.cas [OUT]"}, ".I image"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(readme, lists_the_packages_before_the_set_up_commands)
{
    const std::string readme = read_file(source_dir + "/README.md");
    const std::size_t packages = readme.find("libgtest-dev");
    ASSERT_NE(packages, std::string::npos);
    EXPECT_LT(packages, readme.find("    cmake --preset"));
    EXPECT_LT(packages, readme.find("    cmake --workflow"));
    EXPECT_NE(readme.find("TAPETOOLS_TESTS"), std::string::npos) << "the option that turns the tests off";
}

}  // namespace
