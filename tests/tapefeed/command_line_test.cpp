// The built tapefeed's command line: the usage text, the image's name and the
// device argument.
#include "feed_texts.h"
#include "line_fixture.h"

#include <filesystem>

namespace {

// Runs the program in the test's own directory, so relative image names are looked up among the
// files a test puts there.
class feed_command_line : public line_test {
protected:
    // The path is a parameter so that a test can start the same program under another name.
    program_result feed_args(const std::vector<std::string>& args, const std::string& path = TAPEFEED_PATH)
    {
        return run_program(path, args, in_dir(dir));
    }
};

TEST_F(feed_command_line, the_usage_text_names_the_program_by_its_last_component_up_to_a_dot)
{
    // The link changes only the name the program is started by: from the path ending in PLAY.EXE
    // the usage text must keep PLAY, without folder or extension.
    std::filesystem::create_symlink(TAPEFEED_PATH, dir / "PLAY.EXE");
    program_result r = feed_args({"/?"}, dir / "PLAY.EXE");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, usage("PLAY"));
}

TEST_F(feed_command_line, opens_the_image_as_typed_or_else_upper_cased)
{
    fifo_end end(dir / "line");
    // Each image holds different data, so the bytes received tell which file was opened.
    write_file(dir / "GAME.CAS", untitled + data_chunk(0, "upper"));
    write_file(dir / "mixed.Cas", untitled + data_chunk(0, "typed"));
    // Would be the one played if the upper-cased name were tried before the typed one.
    write_file(dir / "MIXED.CAS", untitled + data_chunk(0, "wrong"));
    // The first and third names exist only in upper case and must lead to GAME.CAS; mixed.Cas
    // exists as typed and must win over MIXED.CAS.
    for (const std::string& typed : {std::string("game.cas"), std::string("mixed.Cas"), dir / "GAME.cas"}) {
        SCOPED_TRACE(typed);
        // Set up before the program starts and finished after it has exited, so it covers the
        // whole transmission.
        line_reader reader(end.read_fd());
        // The two arguments after the device must change nothing: the run still succeeds.
        program_result r = feed_args({typed, end.device(), "a third argument", "/x"});
        received got = reader.finish();
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, peep(0, 600) + end_of_tape);
        EXPECT_EQ(got.bytes, typed == "mixed.Cas" ? "typed" : "upper");
    }
}

TEST_F(feed_command_line, an_image_that_cannot_be_opened_is_followed_by_the_reason)
{
    // A regular file used as a folder makes the open fail for a reason other than a missing file,
    // which shows that the system's own reason is printed.
    write_file(dir / "plain", "a file, not a folder");
    program_result r = feed_args({"plain/game.cas"});
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.out, "");
    // Only the last component is upper-cased in the name shown; the folder stays as typed.
    EXPECT_EQ(r.err, "Cannot open cassette image file plain/GAME.CAS\nNot a directory\n");
}

// Arguments that end the program before it plays: the usage text, an image
// that cannot be opened (named before any usage text), help and version.
struct argument_case {
    std::vector<std::string> args;
    int exit_code;
    std::string out;
    std::string err;
};

// GoogleTest calls this to describe a parameter, so a failing case is named by its arguments
// alone.
void PrintTo(const argument_case& c, std::ostream* os) { *os << ::testing::PrintToString(c.args); }

class feed_arguments : public line_test, public ::testing::WithParamInterface<argument_case> {};

// Both output streams are compared in full, so a text sent to the wrong one fails too.
TEST_P(feed_arguments, end_the_program_with_the_texts_expected)
{
    program_result r = run_program(TAPEFEED_PATH, GetParam().args, in_dir(dir));
    EXPECT_EQ(r.exit_code, GetParam().exit_code);
    EXPECT_EQ(r.out, GetParam().out);
    EXPECT_EQ(r.err, GetParam().err);
}

const std::string version_line = std::string("tapefeed ") + TAPETOOLS_VERSION + "\n";

// Takes the name as the program shows it, with its last component already upper-cased where that
// applies.
std::string cannot_open(const std::string& shown)
{
    return "Cannot open cassette image file " + shown + "\nNo such file or directory\n";
}

// A question mark also counts inside a switch, as in /3? and /4?2. The third case shows that an
// unknown switch is passed over and that usage comes before a missing image is tried.
INSTANTIATE_TEST_SUITE_P(usage_text, feed_arguments,
                         ::testing::Values(argument_case{{"/?"}, 0, "", usage("tapefeed")},
                                           argument_case{{"/3?"}, 0, "", usage("tapefeed")},
                                           argument_case{{"/x", "/?", "missing.cas"}, 0, "", usage("tapefeed")},
                                           argument_case{{"/1", "/4?2"}, 0, "", usage("tapefeed")}));

// An image named before /? is tried first, so its error wins. /2/tape.cas is a path despite its
// start, a bare ? is an image name, and after -- even -H is one.
INSTANTIATE_TEST_SUITE_P(
    image_not_opened, feed_arguments,
    ::testing::Values(argument_case{{"game.cas"}, 255, "", cannot_open("GAME.CAS")},
                      argument_case{{"sub.dir/game.cas", "/?"}, 255, "", cannot_open("sub.dir/GAME.CAS")},
                      argument_case{{"/2/tape.cas"}, 255, "", cannot_open("/2/TAPE.CAS")},
                      argument_case{{"/3", "?"}, 255, "", cannot_open("?")},
                      argument_case{{"--", "-H"}, 255, "", cannot_open("-H")}));

std::string usage_error(const std::string& problem)
{
    return "tapefeed: " + problem + "\nTry 'tapefeed --help' for more information.\n";
}

// Unknown options are refused with status 2 even after an image name, and ahead of a later --help.
// A known option with extra letters, --helpx, is unknown too.
INSTANTIATE_TEST_SUITE_P(
    usage_errors, feed_arguments,
    ::testing::Values(argument_case{{"--helpx"}, 2, "", usage_error("unknown option '--helpx'")},
                      argument_case{{"game.cas", "-H"}, 2, "", usage_error("unknown option '-H'")},
                      argument_case{{"-x", "--help"}, 2, "", usage_error("unknown option '-x'")},
                      argument_case{{"--version=2"}, 2, "", usage_error("option '--version' takes no value")}));

// The version goes to standard output, and the missing image named after it is not reported.
INSTANTIATE_TEST_SUITE_P(standard_options, feed_arguments,
                         ::testing::Values(argument_case{{"--version"}, 0, version_line, ""},
                                           argument_case{{"-V"}, 0, version_line, ""},
                                           argument_case{{"/1", "--version", "missing.cas"}, 0, version_line, ""}));

// --help shows the whole command line on standard output, whatever stands beside it.
TEST_F(feed_command_line, help_shows_the_whole_command_line)
{
    program_result help = feed_args({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.err, "");
    const std::string synopsis = "Usage: tapefeed [OPTION]... [cassette imagefile] [/1 | /2 | /3 | /4] [device]\n";
    // Only the first line is compared with a fixed text; the runs below are held to the whole
    // output of this one.
    EXPECT_EQ(help.out.substr(0, synopsis.size()), synopsis);
    // In the second list the missing image comes first, yet help must still be shown in place of
    // an error.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-h"}, {"missing.cas", "/3", "--help"}}) {
        program_result r = feed_args(args);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, help.out) << ::testing::PrintToString(args);
    }
}

}  // namespace
