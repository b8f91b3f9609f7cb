/*
 * Runs the built tapegrab with no file name, feeds the dialog its answers through standard input,
 * and compares what it prints with prompts strung together from the constants below. The
 * comparison is exact in nearly every test, so the order and number of prompts in an expected
 * string trace the path through the dialog. The fixture puts a silent tape.wav in a fresh
 * directory: a run that gets through the dialog exits with 1, as no record is found, and one that
 * ends at a prompt exits with 0.
 */
#include "grab_fixture.h"

namespace {

const std::string title = "\n\nTapegrab version September 30, 2003\n";
const std::string hint = "\nEnter ^Z or hit Control Z to terminate\n";
const std::string ask_name = "\nEnter .wav file to be converted : ";
const std::string ask_diagnostics = "\nPrint diagnostic data Y)es or N)o : ";
const std::string loading = "\nLoading data from wave file.\n";
const std::string ask_description = "\nEnter description : ";
const std::string terminated = "Terminated by ^Z\n";

// The tests pass the name in capitals, as the dialog echoes it: tape.wav is confirmed as TAPE.WAV,
// though the outputs stay tape.hex and tape.cas.
std::string confirm(const std::string& name)
{
    return "\nLoading file " + name + "\n\nIs this correct Y)es or N)o : ";
}

class dialog : public grab_test {
protected:
    void SetUp() override { write_silence("tape.wav"); }
};

TEST_F(dialog, asks_for_the_name_the_diagnostics_and_the_description)
{
    program_result r = grab({}, "tape.wav\ny\nn\nMy tape, side A\n");
    ASSERT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.out, title + hint + ask_name + confirm("TAPE.WAV") + ask_diagnostics + loading + ask_description + "\n");
    EXPECT_EQ(r.err, format_line_8bit + done_line + none_found_line + wrote_line("tape"));
    EXPECT_EQ(read_file(dir / "tape.hex"), "My tape, side A\n");
    // The explicit length 23 keeps the zero bytes of the literal: 4 for the type, 4 for the rest
    // of the header, whose 0x0F is the length 15, and 15 for the description.
    EXPECT_EQ(read_file(dir / "tape.cas").substr(0, 23), std::string("FUJI\x0F\0\0\0My tape, side A", 23));
}

TEST_F(dialog, empty_answers_mean_yes_and_an_empty_name_is_not_found)
{
    // Three empty lines answer name, confirmation and diagnostics. The file cannot be opened, so
    // the dialog starts again and meets the end of input at the second name prompt.
    program_result r = grab({}, "\n\n\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, title + hint + ask_name + confirm("") + ask_diagnostics + loading + hint + ask_name + terminated);
    EXPECT_EQ(r.err, "Cannot open wave file\n" + no_such_file);
}

TEST_F(dialog, a_name_beginning_with_a_blank_is_asked_again_without_the_hint)
{
    program_result r = grab({}, " tape.wav\ntape.wav\n\n\n\n");
    ASSERT_EQ(r.exit_code, 1) << r.err;
    // The empty answer to the diagnostics question means yes, hence the "File :" line, which the
    // runs answered with n do not print.
    EXPECT_EQ(r.out, title + hint + ask_name + ask_name + confirm("TAPE.WAV") + ask_diagnostics + loading +
                         ask_description + "File : TAPE.WAV\n\n");
    EXPECT_EQ(read_file(dir / "tape.hex"), "\n");
}

TEST_F(dialog, no_starts_again_and_other_answers_repeat_the_question)
{
    // The n starts again at the name. Then " y" does not count as yes because of its leading
    // blank, and x is neither answer, so each brings its own question back.
    program_result r = grab({}, "other.wav\nn\ntape.wav\n y\nY\nx\nn\n\n");
    ASSERT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.out, title + hint + ask_name + confirm("OTHER.WAV") + hint + ask_name + confirm("TAPE.WAV") +
                         confirm("TAPE.WAV") + ask_diagnostics + ask_diagnostics + loading + ask_description + "\n");
}

TEST_F(dialog, a_missing_file_starts_the_dialog_again)
{
    // The yes to diagnostics belongs to the failed round: the second round's n replaces it, so no
    // "File :" line is expected.
    program_result r = grab({}, "missing.wav\ny\ny\ntape.wav\ny\nn\n\n");
    ASSERT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.out, title + hint + ask_name + confirm("MISSING.WAV") + ask_diagnostics + loading + hint + ask_name +
                         confirm("TAPE.WAV") + ask_diagnostics + loading + ask_description + "\n");
    EXPECT_EQ(r.err, "Cannot open wave file\n" + no_such_file + format_line_8bit + done_line + none_found_line +
                         wrote_line("tape"));
}

struct ending_case {
    const char* name;
    std::string input;
    std::string out;
};

void PrintTo(const ending_case& c, std::ostream* os) { *os << c.name; }

class dialog_endings : public dialog, public ::testing::WithParamInterface<ending_case> {};

TEST_P(dialog_endings, end_with_exit_code_0_and_no_output_file)
{
    // With /f a run would write three outputs, so the directory check below covers the FSK table
    // too.
    program_result r = grab({"/f"}, GetParam().input);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, GetParam().out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"tape.wav"}));
}

// Control Z is typed here as a caret and a letter of either case, and what follows it is ignored.
// In the last case the name counts although no newline ends it, and the input runs out only at the
// confirmation.
INSTANTIATE_TEST_SUITE_P(
    answers, dialog_endings,
    ::testing::Values(
        ending_case{"no_input", "", title + hint + ask_name + terminated},
        ending_case{"ctrl_z_name", "^Zabc\n", title + hint + ask_name + terminated},
        ending_case{"ctrl_z_confirm", "tape.wav\n^z\n", title + hint + ask_name + confirm("TAPE.WAV") + terminated},
        ending_case{"ctrl_z_diagnostics", "tape.wav\ny\n^Z\n",
                    title + hint + ask_name + confirm("TAPE.WAV") + ask_diagnostics + terminated},
        ending_case{"input_ends_before_the_description", "tape.wav\ny\ny\n",
                    title + hint + ask_name + confirm("TAPE.WAV") + ask_diagnostics + loading + ask_description +
                        terminated},
        ending_case{"input_ends_without_newline", "tape.wav",
                    title + hint + ask_name + confirm("TAPE.WAV") + terminated}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(dialog, keeps_the_fsk_switch_and_overrides_the_diagnostics_switch)
{
    program_result r = grab({"/f", "/d"}, "tape.wav\ny\nn\nside B\n");
    ASSERT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.out.find("File :"), std::string::npos) << "the dialog's no wins over /d";
    EXPECT_EQ(read_file(dir / "tape.fsk"), "side B\n");
}

const std::string name_too_long = "\nThat name is longer than the 79 characters an answer takes: give a shorter path, "
                                  "or the name on the command line.\n";

// A longer line never runs on into the next answer: a name is refused and
// asked for again, another answer keeps its first characters.
TEST_F(dialog, a_longer_line_is_one_answer_and_a_longer_name_is_refused)
{
    // The 90 n's must be one answer: if the characters past the 79th were left over, they would
    // become the description.
    program_result r = grab({}, std::string(100, 'a') + "\ntape.wav\ny\n" + std::string(90, 'n') + "\n" +
                                    std::string(85, 'D') + "\n");
    ASSERT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.out, title + hint + ask_name + name_too_long + ask_name + confirm("TAPE.WAV") + ask_diagnostics +
                         loading + ask_description + "\n");
    EXPECT_EQ(read_file(dir / "tape.hex"), std::string(79, 'D') + "\n");
}

TEST_F(dialog, an_answer_of_79_characters_is_taken_with_its_newline)
{
    const std::string name = std::string(75, 'n') + ".wav";
    write_silence(name);
    // If the newline after the 79 characters stayed unread, it would confirm the name, the empty
    // line would turn diagnostics on, and "n" would become the description.
    program_result r = grab({}, name + "\n\nn\nside A\n");
    ASSERT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.out, title + hint + ask_name + confirm(std::string(75, 'N') + ".WAV") + ask_diagnostics + loading +
                         ask_description + "\n");
    EXPECT_EQ(read_file(dir / (std::string(75, 'n') + ".hex")), "side A\n");
}

}  // namespace
