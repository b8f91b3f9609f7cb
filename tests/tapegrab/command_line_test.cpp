/*
 * Starts tapegrab with many different command lines and checks the exit code, both output streams
 * and the files left behind. Each test works in the fixture's directory: write_silence puts a
 * recording there, grab runs the program on it, and dir.entries() lists the result. The recordings
 * decoded here are silent, so exit code 1 marks a run that went through and wrote its outputs
 * without finding a record. Exit code 255 marks a run that failed, and 0 one that only printed a
 * usage, help or version text. Where one rule has several examples, a struct holds a case and a
 * parameterized test runs them all.
 */
#include "grab_fixture.h"

#include "version.h"

#include <filesystem>
#include <unistd.h>

namespace {

// The length is given because the literal contains zero bytes; without it the string would end
// after "baud".
const std::string baud_chunk("baud\x00\x00\x58\x02", 8);

// One description and the bytes with which tape.cas must begin, up to the baud chunk.
struct description_case {
    const char* name;
    std::string description;  // empty: none given
    std::string image;
};

// GoogleTest calls PrintTo to show a parameter in its messages; without it a struct like this
// would appear as a dump of its bytes.
void PrintTo(const description_case& c, std::ostream* os) { *os << c.name; }

class descriptions : public grab_test, public ::testing::WithParamInterface<description_case> {};

TEST_P(descriptions, open_the_image_and_both_text_files)
{
    const description_case& c = GetParam();
    write_silence("tape.wav");
    std::vector<std::string> args{"tape.wav", "/f"};
    // With no description the argument is left out altogether, which is not the same as passing an
    // empty string.
    if (!c.description.empty())
        args.push_back(c.description);
    program_result r = grab(args);

    ASSERT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.err, format_line_8bit + done_line + none_found_line + wrote_line("tape", true));
    EXPECT_EQ(r.out, "\n");
    EXPECT_EQ(read_file(dir / "tape.cas"), c.image + baud_chunk);
    // An empty description still gives a line: both text files then hold a single newline.
    std::string first_line = c.description.substr(0, 80) + "\n";
    EXPECT_EQ(read_file(dir / "tape.hex"), first_line);
    EXPECT_EQ(read_file(dir / "tape.fsk"), first_line);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"tape.cas", "tape.fsk", "tape.hex", "tape.wav"}));
}

// Longer than 80 characters, so that the cut shows in the image and in the text files.
const std::string eighty_one = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789 !\"#$%&'()";

// The byte after FUJI is the length of the text that follows the eight-byte header: 3 for "ABC",
// and 0x50, which is 80, for the description that was cut.
INSTANTIATE_TEST_SUITE_P(
    images, descriptions,
    ::testing::Values(description_case{"empty", "", std::string("FUJI\0\0\0\0", 8)},
                      description_case{"abc", "ABC", std::string("FUJI\x03\0\0\0ABC", 11)},
                      description_case{"cut_at_80", eighty_one,
                                       std::string("FUJI\x50\0\0\0", 8) + eighty_one.substr(0, 80)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(grab_test, the_fsk_table_is_written_only_on_request)
{
    write_silence("tape.wav");
    ASSERT_EQ(grab({"tape.wav"}).exit_code, 1);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"tape.cas", "tape.hex", "tape.wav"}));
}

const char* const usage_text =
    "\nUsage: tapegrab [wavefile] [\"description\"] [/d] [/f]\n"
    "to convert a .wav file to a .cas cassette image.\n\n"
    "wavefile      an Atari classic tape sampled at 44.100.\n"
    "description   descriptive text entered as a quoted string.\n\n"
    "/d            to print diagnostic information.\n"
    "/f            to write the FSK table file.\n"
    "Refer to the documentation for more information.\n";

TEST_F(grab_test, a_question_mark_in_a_switch_prints_the_usage_text)
{
    // The question mark counts anywhere in a switch, even after other letters or before a space.
    // In the third case x.wav does not exist, yet the run ends with 0, because the switch comes
    // first.
    for (const auto& args : std::vector<std::vector<std::string>>{{"/?"}, {"/d?"}, {"/? ", "x.wav"}, {"/f", "/x?y"}}) {
        program_result r = grab(args);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, usage_text);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(dir.entries().empty());
}

// --help shows the whole command line, the switches with /r and the options,
// on standard output; the documents' agreement with it is checked apart.
const std::string help_first_line = "Usage: tapegrab [OPTION]... [wavefile] [\"description\"] [/d] [/f] [/r]\n";

// The name does more than label the case: the test chooses the expected output by it.
struct standard_option_case {
    const char* name;
    std::vector<std::string> args;
};

void PrintTo(const standard_option_case& c, std::ostream* os) { *os << c.name; }

class standard_options : public grab_test, public ::testing::WithParamInterface<standard_option_case> {};

TEST_P(standard_options, print_on_standard_output_and_end_with_exit_code_0)
{
    program_result r = grab(GetParam().args);
    EXPECT_EQ(r.exit_code, 0);
    // A case whose name begins with "version" must print the version line; any other must print
    // exactly what --help prints. A new case has to be named accordingly.
    if (std::string(GetParam().name).starts_with("version"))
        EXPECT_EQ(r.out, "tapegrab " TAPETOOLS_VERSION "\n");
    else
        EXPECT_EQ(r.out, grab({"--help"}).out);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(dir.entries().empty());
}

// Here --help wins even after a missing file, and over a /? that follows it; the text then goes to
// standard output, not to standard error.
INSTANTIATE_TEST_SUITE_P(
    requests, standard_options,
    ::testing::Values(standard_option_case{"h", {"-h"}}, standard_option_case{"help_abbreviated", {"--he"}},
                      standard_option_case{"help_after_a_missing_file", {"x.wav", "--help"}},
                      standard_option_case{"help_after_switches", {"/df", "--help", "/?"}},
                      standard_option_case{"version", {"--version"}}, standard_option_case{"version_V", {"-V"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(grab_test, help_begins_with_the_whole_command_line)
{
    program_result r = grab({"--help"});
    EXPECT_EQ(r.out.substr(0, help_first_line.size()), help_first_line);
    // The newlines at both ends make sure that the second form stands on a line of its own, with
    // nothing added.
    EXPECT_NE(r.out.find("\n  or:  tapegrab --batch [OPTION]... [/d] [/f] [/r] wavefile...\n"), std::string::npos);
}

TEST_F(grab_test, the_usage_text_names_the_program_by_the_last_part_of_its_path)
{
    // The link's name has two dots, and the usage text must show only what comes before the first:
    // "grab" from "grab.v2.exe".
    std::filesystem::create_symlink(TAPEGRAB_PATH, dir / "grab.v2.exe");
    run_options options;
    options.work_dir = dir.path();
    program_result r = run_program(dir / "grab.v2.exe", {"/?"}, options);
    EXPECT_EQ(r.err.substr(0, 14), "\nUsage: grab [");
}

TEST_F(grab_test, the_wav_file_is_opened_when_its_argument_is_scanned)
{
    // Arguments are taken from left to right, so the missing file ends the run before /? is
    // reached; with the switch first, the usage text is printed instead.
    program_result r = grab({"x.wav", "/?"});
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.err, "Cannot open wave file X.WAV\n" + no_such_file);
    EXPECT_EQ(r.out, "");
}

TEST_F(grab_test, after_a_double_dash_an_argument_beginning_with_a_dash_is_a_file_name)
{
    // The message shows -D because names are upper-cased in it; as a switch or an option, -d would
    // not have been looked up as a file.
    program_result r = grab({"--", "-d"});
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.err, "Cannot open wave file -D\n" + no_such_file);
}

TEST_F(grab_test, switches_set_the_diagnostics_and_the_fsk_table)
{
    write_silence("tape.wav");
    // Unknown letters and a lone slash are accepted without an error, and /DF shows that capitals
    // work and that switches may follow the name. The "File :" line is the sign of diagnostics:
    // without /d, standard output is just a newline.
    program_result r = grab({"/xyz", "/", "tape.wav", "/DF"});
    ASSERT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.out, "File : TAPE.WAV\n\n");
    EXPECT_TRUE(file_exists(dir / "tape.fsk"));
}

TEST_F(grab_test, an_absolute_path_is_a_file_name_not_a_switch)
{
    std::filesystem::create_directory(dir / "in");
    write_silence("in/rec.wav");
    // The path begins with a slash, as a switch does. The outputs must land beside the recording
    // in "in", not in the working directory.
    program_result r = grab({dir / "in/rec.wav", "/d"});
    ASSERT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.out, "File : " + dir.path() + "/in/REC.WAV\n\n") << "the directory keeps its spelling";
    EXPECT_TRUE(file_exists(dir / "in/rec.cas"));
    EXPECT_TRUE(file_exists(dir / "in/rec.hex"));
}

TEST_F(grab_test, a_name_not_found_as_typed_is_opened_upper_cased)
{
    write_silence("TAPE7.WAV");
    program_result r = grab({"tape7.wav"});
    ASSERT_EQ(r.exit_code, 1) << r.err;
    // The outputs take their name from the file that was opened, TAPE7, not from the tape7 that
    // was typed.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"TAPE7.WAV", "TAPE7.cas", "TAPE7.hex"}));
}

// The prepare function makes a tape.wav that exists but cannot be opened, and reason is the
// system's text for that failure.
struct open_failure_case {
    const char* name;
    void (*prepare)(const temp_dir& dir);
    const char* reason;
};

void PrintTo(const open_failure_case& c, std::ostream* os) { *os << c.name; }

class open_failures : public grab_test, public ::testing::WithParamInterface<open_failure_case> {};

// The upper-cased name stands for a name as typed that does not exist, not
// for one that exists and cannot be opened.
TEST_P(open_failures, are_reported_for_the_name_as_typed_with_the_reason)
{
    // Root may read a file whatever its permission bits say, so the unreadable case needs an
    // ordinary user.
    if (!unprivileged_run_possible())
        GTEST_SKIP() << "as root, needs setpriv to run as another user";
    // A good recording under the upper-cased name is the bait: a program that fell back to it
    // would succeed and leave TAPE.hex.
    write_silence("TAPE.WAV");
    GetParam().prepare(dir);
    program_result r = grab_unprivileged({"tape.wav"});
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.err, std::string("Cannot open wave file TAPE.WAV\n") + GetParam().reason + "\n");
    EXPECT_FALSE(file_exists(dir / "TAPE.hex"));
}

INSTANTIATE_TEST_SUITE_P(
    reasons, open_failures,
    ::testing::Values(
        open_failure_case{"unreadable",
                          [](const temp_dir& d) {
                              // The file can stay empty, since the run has to fail at opening it,
                              // before any content matters.
                              write_file(d / "tape.wav", "");
                              chmod((d / "tape.wav").c_str(), 0);
                          },
                          "Permission denied"},
        open_failure_case{"symbolic_link_loop",
                          [](const temp_dir& d) { std::filesystem::create_symlink("tape.wav", d / "tape.wav"); },
                          "Too many levels of symbolic links"}),
    [](const auto& info) { return std::string(info.param.name); });

struct naming_case {
    std::string wav;
    std::vector<std::string> outputs;  // fsk, hex, cas
};

// Cut to 20 characters because one of the names has 244.
void PrintTo(const naming_case& c, std::ostream* os) { *os << c.wav.substr(0, 20); }

class output_names : public grab_test, public ::testing::WithParamInterface<naming_case> {};

TEST_P(output_names, replace_the_last_three_characters_of_the_file_name)
{
    std::filesystem::create_directories(dir / "sub.d");
    write_silence(GetParam().wav);
    // With /f the run writes all three outputs, so each name in the case can be looked for.
    program_result r = grab({GetParam().wav, "/f"});
    ASSERT_EQ(r.exit_code, 1) << r.err;
    for (const std::string& out : GetParam().outputs)
        EXPECT_TRUE(file_exists(dir / out)) << out;
}

// Three characters are replaced whether or not they are an extension: TAPE keeps only its T and
// gives Tfsk, and TAPE.W gives TAPfsk. The names of one or two characters get a dot and the
// extension appended instead. Only the last part of the path counts, so sub.d/x is treated as x,
// in spite of the dot in its directory.
INSTANTIATE_TEST_SUITE_P(names, output_names,
                         ::testing::Values(naming_case{"TAPE1.WAV", {"TAPE1.fsk", "TAPE1.hex", "TAPE1.cas"}},
                                           naming_case{"TAPE", {"Tfsk", "Thex", "Tcas"}},
                                           naming_case{"TAPE.W", {"TAPfsk", "TAPhex", "TAPcas"}},
                                           naming_case{"ab", {"ab.fsk", "ab.hex", "ab.cas"}},
                                           naming_case{"sub.d/x", {"sub.d/x.fsk", "sub.d/x.hex", "sub.d/x.cas"}},
                                           naming_case{std::string(240, 'n') + ".wav",
                                                       {std::string(240, 'n') + ".fsk", std::string(240, 'n') + ".hex",
                                                        std::string(240, 'n') + ".cas"}}));

// A recording and the output name that leads back to it, either by being the same name or through
// a hard link.
struct same_file_case {
    const char* name;
    const char* wav;
    const char* output;  // the output name that designates it
    bool hard_link;      // the output is a second name of the wav file
};

void PrintTo(const same_file_case& c, std::ostream* os) { *os << c.name; }

class same_file : public grab_test, public ::testing::WithParamInterface<same_file_case> {};

TEST_P(same_file, an_output_name_that_designates_the_wav_file_is_refused)
{
    const same_file_case& c = GetParam();
    write_silence(c.wav);
    // Kept to show that the refusal comes before anything is written into the recording.
    std::string before = read_file(dir / c.wav);
    if (c.hard_link) {
        ASSERT_EQ(link((dir / c.wav).c_str(), (dir / c.output).c_str()), 0);
    }
    // Listed after the link is made, so that the second name counts as already there.
    std::vector<std::string> entries = dir.entries();
    program_result r = grab({c.wav});
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_NE(r.err.find(c.output), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir / c.wav), before);
    EXPECT_EQ(dir.entries(), entries) << "no output was created";
}

INSTANTIATE_TEST_SUITE_P(names, same_file,
                         ::testing::Values(same_file_case{"the_same_name", "tape.cas", "tape.cas", false},
                                           same_file_case{"a_hard_link", "take.wav", "take.hex", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(grab_test, an_output_that_cannot_be_created_is_named_and_ends_the_run)
{
    write_silence("tape.wav");
    // A directory under the output's name makes creating that file fail.
    std::filesystem::create_directory(dir / "tape.cas");
    program_result r = grab({"tape.wav"});
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_NE(r.err.find("Cannot create output file tape.cas"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Done processing"), std::string::npos);
    // tape.hex must be missing too: when one output fails, the others are not left behind.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"tape.cas", "tape.wav"})) << "no file is left half made";
}

// A name typed with control characters must not act on the terminal that
// shows the message; a pipe or a file gets the bytes.
TEST_F(grab_test, a_name_with_control_characters_is_shown_escaped_on_a_terminal)
{
    // The same name is run both ways, so that escaping on a terminal cannot slip into what a pipe
    // receives.
    for (bool terminal : {true, false}) {
        SCOPED_TRACE(terminal);
        run_options options;
        options.work_dir = dir.path();
        options.error_on_terminal = terminal;
        program_result r = run_program(TAPEGRAB_PATH, {"x\x1b[2Jy\t.wav"}, options);
        EXPECT_EQ(r.exit_code, 255);
        // On a terminal the escape byte appears as the four characters \033 and the tab as \t, so
        // the sequence ESC [2J, which clears a screen, is only shown. The letters are upper-cased
        // in both forms.
        std::string name = terminal ? "X\\033[2JY\\t.WAV" : "X\x1b[2JY\t.WAV";
        EXPECT_EQ(r.err, "Cannot open wave file " + name + "\n" + no_such_file);
    }
}

}  // namespace
