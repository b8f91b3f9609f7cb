// The built tapefeed's command line: the usage text, the image's name and the
// device argument.
#include "feed_texts.h"
#include "line_fixture.h"

#include <filesystem>

namespace {

// Runs the program in the test's own directory, where relative image names are looked up. The path
// can be replaced, so that a test can start tapefeed under another name.
class feed_command_line : public line_test {
protected:
    program_result feed_args(const std::vector<std::string>& args, const std::string& path = TAPEFEED_PATH)
    {
        return run_program(path, args, in_dir(dir));
    }
};

// The question mark counts anywhere in an argument that begins with a slash, as in /4?2. The image
// named after it is not opened: missing.cas does not exist, yet the exit code is 0.
TEST_F(feed_command_line, a_question_mark_in_a_switch_prints_only_the_usage_text)
{
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"/?"}, {"/3?"}, {"/x", "/?", "missing.cas"}, {"/1", "/4?2"}}) {
        SCOPED_TRACE(args[0]);
        program_result r = feed_args(args);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, usage("tapefeed"));
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(feed_command_line, the_usage_text_names_the_program_by_its_last_component_up_to_a_dot)
{
    std::filesystem::create_symlink(TAPEFEED_PATH, dir / "PLAY.EXE");
    program_result r = feed_args({"/?"}, dir / "PLAY.EXE");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, usage("PLAY"));
}

TEST_F(feed_command_line, an_image_that_cannot_be_opened_is_named_upper_cased_before_any_usage_text)
{
    struct name_case {
        std::vector<std::string> args;
        std::string shown;
    };
    // Arguments are taken in order, so the missing image of the second case ends the run before /?
    // is reached. Only the last component is upper-cased: sub.dir keeps its case. /2/tape.cas is a
    // path despite its leading slash, and a ? without a slash is an image name.
    for (const name_case& c : std::vector<name_case>{{{"game.cas"}, "GAME.CAS"},
                                                      {{"sub.dir/game.cas", "/?"}, "sub.dir/GAME.CAS"},
                                                      {{"/2/tape.cas"}, "/2/TAPE.CAS"},
                                                      {{"/3", "?"}, "?"}}) {
        SCOPED_TRACE(c.shown);
        program_result r = feed_args(c.args);
        EXPECT_EQ(r.exit_code, 255);
        EXPECT_EQ(r.err, "Cannot open cassette image file " + c.shown + "\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(feed_command_line, opens_the_image_as_typed_or_else_upper_cased)
{
    fifo_end end(dir / "line");
    write_file(dir / "GAME.CAS", untitled + data_chunk(0, "upper"));
    write_file(dir / "mixed.Cas", untitled + data_chunk(0, "typed"));
    write_file(dir / "MIXED.CAS", untitled + data_chunk(0, "wrong"));
    // game.cas is found only on the second try, as GAME.CAS. mixed.Cas exists as typed and must
    // win over MIXED.CAS, whose data would arrive as "wrong". In the full path only the file name
    // may change case.
    for (const std::string& typed : {std::string("game.cas"), std::string("mixed.Cas"), dir / "GAME.cas"}) {
        SCOPED_TRACE(typed);
        line_reader reader(end.read_fd());
        program_result r = feed_args({typed, end.device(), "a third argument", "/x"});
        received got = reader.finish();
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, peep(0, 600) + end_of_tape);
        EXPECT_EQ(got.bytes, typed == "mixed.Cas" ? "typed" : "upper");
    }
}

struct standard_option_case {
    std::vector<std::string> args;
    int exit_code;
    std::string out;
    std::string err;
};

void PrintTo(const standard_option_case& c, std::ostream* os) { *os << ::testing::PrintToString(c.args); }

// WithParamInterface adds just the parameter, because line_test already brings the gtest base
// class that TestWithParam would add a second time.
class feed_standard_options : public line_test, public ::testing::WithParamInterface<standard_option_case> {};

TEST_P(feed_standard_options, are_answered_before_any_file_is_opened)
{
    program_result r = run_program(TAPEFEED_PATH, GetParam().args, in_dir(dir));
    EXPECT_EQ(r.exit_code, GetParam().exit_code);
    EXPECT_EQ(r.out, GetParam().out);
    EXPECT_EQ(r.err, GetParam().err);
}

const std::string version_line = std::string("tapefeed ") + TAPETOOLS_VERSION + "\n";

// Unlike /?, these options are answered even after an image name. They must match exactly, case
// included: --helpx and -H are taken for image names, which the error shows upper-cased.
INSTANTIATE_TEST_SUITE_P(
    arguments, feed_standard_options,
    ::testing::Values(standard_option_case{{"--help"}, 0, "", help("tapefeed")},
                      standard_option_case{{"-h"}, 0, "", help("tapefeed")},
                      standard_option_case{{"missing.cas", "/3", "--help"}, 0, "", help("tapefeed")},
                      standard_option_case{{"--version"}, 0, version_line, ""},
                      standard_option_case{{"/1", "--version", "missing.cas"}, 0, version_line, ""},
                      standard_option_case{{"--helpx"}, 255, "", "Cannot open cassette image file --HELPX\n"},
                      standard_option_case{{"-H"}, 255, "", "Cannot open cassette image file -H\n"}));

}  // namespace
