// tapegrab's Linux options beside its switches: the same runs byte for byte,
// standard error kept to the summary, outputs put elsewhere, the end of the
// options; and the usage errors, which write nothing.
#include "grab_fixture.h"
#include "tape_synth.h"

#include <filesystem>
#include <map>

namespace fs = std::filesystem;

namespace {

// Three records, the last with a checksum its bytes do not give: every
// output and message of a run has something to show.
std::string tape_with_a_bad_record()
{
    std::vector<tape_record> records = generated_records(3, 21);
    // Flipped after the records are made, so the last byte no longer agrees with the rest. The
    // summary checked further down counts this record as the 1 bad out of 3.
    records.back().bytes.back() ^= 0x01;
    return render_tape_wav(records, tape_options{});
}

// What a run leaves: its console and every file beside the recording.
struct run_outcome {
    program_result result;
    std::map<std::string, std::string> files;
};

// Runs tapegrab in a fresh directory, so that runs cannot see one another's outputs. The recording
// is left out of the files; the rest are keyed by name, so comparing two maps finds a missing or
// extra file as well as different bytes.
run_outcome run_alone(const std::vector<std::string>& args, const std::string& recording)
{
    temp_dir dir;
    write_file(dir / "tape.wav", recording);
    run_options options;
    options.work_dir = dir.path();
    run_outcome outcome{run_program(TAPEGRAB_PATH, args, options), {}};
    for (const std::string& name : dir.entries())
        if (name != "tape.wav")
            outcome.files[name] = read_file(dir / name);
    return outcome;
}

struct option_case {
    const char* name;
    std::vector<std::string> switches;
    std::vector<std::vector<std::string>> options;  // each the same run as the switches
};

void PrintTo(const option_case& c, std::ostream* os) { *os << c.name; }

class options_as_switches : public ::testing::TestWithParam<option_case> {};

// Runs the slash form once and holds every dash form against it. The exit code of the slash run is
// checked first, since two runs refused with the same error would also be alike.
TEST_P(options_as_switches, give_the_same_run_byte_for_byte)
{
    const std::string recording = tape_with_a_bad_record();
    run_outcome expected = run_alone(GetParam().switches, recording);
    ASSERT_EQ(expected.result.exit_code, 1) << expected.result.err;
    for (const std::vector<std::string>& args : GetParam().options) {
        SCOPED_TRACE(::testing::PrintToString(args));
        run_outcome got = run_alone(args, recording);
        EXPECT_EQ(got.result.exit_code, expected.result.exit_code);
        EXPECT_EQ(got.result.out, expected.result.out);
        EXPECT_EQ(got.result.err, expected.result.err);
        EXPECT_EQ(got.files, expected.files);
    }
}

// The spellings cover options before and after the recording, letters joined behind one dash, long
// names, and a long name cut short: --res stands for --rescue. In the last case the description
// has to be found between options too.
INSTANTIATE_TEST_SUITE_P(
    switches, options_as_switches,
    ::testing::Values(
        option_case{"rescue", {"tape.wav", "/r"}, {{"tape.wav", "-r"}, {"--rescue", "tape.wav"}, {"tape.wav", "--res"}}},
        option_case{"diagnostics", {"tape.wav", "/d"}, {{"-d", "tape.wav"}, {"tape.wav", "--diagnostics"}}},
        option_case{"fsk_table", {"tape.wav", "/f"}, {{"tape.wav", "-f"}, {"--fsk-table", "tape.wav"}}},
        option_case{"all_three_with_a_description",
                    {"tape.wav", "side A", "/dfr"},
                    {{"-dfr", "tape.wav", "side A"}, {"tape.wav", "-d", "side A", "-f", "--rescue"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Holds a quiet run against a normal one on the same bytes. The quiet standard error must be
// exactly the summary line cut out of the normal run's. The second half checks that an error still
// gets through.
TEST_F(grab_test, quiet_keeps_the_summary_and_the_errors_and_changes_no_output)
{
    const std::string recording = tape_with_a_bad_record();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"tape.wav"}, {"tape.wav", "/r"}, {"tape.wav", "/d", "side A"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        run_outcome loud = run_alone(args, recording);
        std::vector<std::string> quiet_args = args;
        quiet_args.insert(quiet_args.begin(), "-q");
        run_outcome quiet = run_alone(quiet_args, recording);
        EXPECT_EQ(quiet.result.exit_code, loud.result.exit_code);
        EXPECT_EQ(quiet.result.out, loud.result.out);
        EXPECT_EQ(quiet.files, loud.files);
        // The summary starts right after the last done_line and runs through its newline, which
        // the + 1 keeps in. With the summary at 100 and the newline at 140 the cut is 41
        // characters long.
        const std::size_t summary = loud.result.err.rfind(done_line) + done_line.size();
        const std::string summary_line = loud.result.err.substr(summary, loud.result.err.find('\n', summary) + 1 - summary);
        EXPECT_TRUE(summary_line.starts_with("3 records: 2 ok, 1 bad.")) << loud.result.err;
        EXPECT_EQ(quiet.result.err, summary_line);
    }

    write_file(dir / "tape.wav", recording);
    // A directory standing at the image's name makes the run fail. The expected text is the error
    // alone, since --quiet holds back the rest.
    fs::create_directory(dir / "tape.cas");
    program_result failed = grab({"--quiet", "tape.wav"});
    EXPECT_EQ(failed.exit_code, 255);
    EXPECT_EQ(failed.err, "\nCannot create output file tape.cas: it is a directory, not a regular file.\n");
}

// A run beside its recording gives the expected files; the runs with an output directory must
// write the same bytes under the same names. Both "out" and "out/" give out/tape.cas in the
// messages, without a doubled slash.
TEST_F(grab_test, the_output_directory_takes_the_outputs_named_after_the_recording)
{
    const std::string recording = tape_with_a_bad_record();
    run_outcome beside = run_alone({"tape.wav", "/f"}, recording);
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "out");
    write_file(dir / "in/tape.wav", recording);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-o", "out", "in/tape.wav", "/f"}, {"--output-dir=out/", "/f", "in/tape.wav"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        program_result r = grab(args);
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / "in"), fs::directory_iterator()), 1)
            << "nothing beside the recording";
        for (const auto& [name, bytes] : beside.files)
            EXPECT_EQ(read_file(dir / ("out/" + name)), bytes) << name;
        EXPECT_NE(r.err.find("\nWrote out/tape.fsk, out/tape.hex and out/tape.cas.\n"), std::string::npos) << r.err;
    }
}

// The first run, without -o, must fail, or the second would not show that -o made the difference.
// Both run as another user because root is not held back by permission bits.
TEST_F(grab_test, the_output_directory_lets_a_recording_in_a_read_only_directory_be_decoded)
{
    if (!unprivileged_run_possible())
        GTEST_SKIP() << "as root, needs setpriv to run as another user";
    fs::create_directories(dir / "share");
    fs::create_directories(dir / "mine");
    write_file(dir / "share/tape.wav", tape_with_a_bad_record());
    // Mode 0555: the recording can be found and read, but no file can be created beside it.
    fs::permissions(dir / "share", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(dir / "mine", fs::perms::all);
    program_result here = grab_unprivileged({"share/tape.wav"});
    EXPECT_EQ(here.exit_code, 255) << "the directory takes no file";
    program_result elsewhere = grab_unprivileged({"-o", "mine", "share/tape.wav"});
    EXPECT_EQ(elsewhere.exit_code, 1) << elsewhere.err;
    EXPECT_TRUE(file_exists(dir / "mine/tape.cas"));
    // Gives the owner write permission back, which removing the files in the directory takes. The
    // checks above are EXPECT and not ASSERT, so a failure there does not skip this line.
    fs::permissions(dir / "share", fs::perms::owner_all);
}

// The refusal is the whole of standard error, with no line about the recording's format before it.
// The code is 255, as for outputs that cannot be created, and not the 2 of a usage error.
TEST_F(grab_test, an_output_directory_that_is_not_there_is_refused_before_anything_is_read)
{
    write_silence("tape.wav");
    program_result r = grab({"-o", "missing", "tape.wav"});
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.err, "tapegrab: output directory missing: No such file or directory\n");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"tape.wav"});
}

// Without the -- these names would be taken for option letters. Silence holds no record, so the
// listing and the table consist of the description line alone; that the table exists at all shows
// that /f still counted as a switch.
TEST_F(grab_test, after_the_end_of_the_options_a_description_and_a_name_may_begin_with_a_dash)
{
    write_silence("-tape.wav");
    program_result r = grab({"--", "-tape.wav", "-side A-", "/f"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(read_file(dir / "-tape.hex"), "-side A-\n");
    EXPECT_EQ(read_file(dir / "-tape.fsk"), "-side A-\n") << "a switch is a switch after -- too";
}

struct usage_case {
    const char* name;
    std::vector<std::string> args;
    std::string problem;
};

void PrintTo(const usage_case& c, std::ostream* os) { *os << c.name; }

// The base grab_test is already a test fixture, so the parameter comes from WithParamInterface;
// TestWithParam would bring in the Test base a second time.
class usage_errors : public grab_test, public ::testing::WithParamInterface<usage_case> {
protected:
    // Lays out the recordings that the cases name. The one in sub shares its file name with
    // tape.wav, for the batch case where both would write one image, and sub must exist for
    // sub/../tape.wav to resolve.
    void SetUp() override
    {
        write_silence("tape.wav");
        write_silence("other.wav");
        // Named in capitals, while the case that needs it gives upper.wav: the file has to be
        // found whatever the case of its letters.
        write_silence("UPPER.WAV");
        write_file(dir / "notes.wav", "a text, not a recording\n");
        fs::create_directory(dir / "sub");
        write_silence("sub/tape.wav");
    }
};

TEST_P(usage_errors, end_with_exit_code_2_and_write_nothing)
{
    std::vector<std::string> before = dir.entries();
    program_result r = grab(GetParam().args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "tapegrab: " + GetParam().problem + "\nTry 'tapegrab --help' for more information.\n");
    EXPECT_EQ(dir.entries(), before);
}

// The shared end of four messages. It is a std::string so that a literal can be joined to it with
// +.
const std::string give_batch = "to decode several recordings, give --batch (-b)";

// In -dqz the letters d and q are accepted and the message names z alone. The batch cases go by
// where the images would land, not by how the paths are spelt: tape.wav and sub/../tape.wav are
// one recording, and with -o sub two recordings of the same name meet at sub/tape.cas. In
// three_texts the switch /d is not counted, which leaves 3 arguments, and it does not matter that
// missing.wav is not there.
INSTANTIATE_TEST_SUITE_P(
    arguments, usage_errors,
    ::testing::Values(
        usage_case{"unknown_letter", {"tape.wav", "-x"}, "unknown option '-x'"},
        usage_case{"unknown_letter_among_others", {"-dqz", "tape.wav"}, "unknown option '-z'"},
        usage_case{"unknown_word", {"--nothing", "tape.wav"}, "unknown option '--nothing'"},
        usage_case{"value_not_taken", {"--quiet=yes", "tape.wav"}, "option '--quiet' takes no value"},
        usage_case{"value_missing", {"tape.wav", "-o"}, "option '-o' needs a value"},
        usage_case{"no_jobs", {"-b", "-j", "0", "tape.wav"}, "invalid jobs '0': give a whole number from 1 to 1024"},
        usage_case{"jobs_not_a_number", {"-b", "--jobs=all", "tape.wav"},
                   "invalid jobs 'all': give a whole number from 1 to 1024"},
        usage_case{"jobs_without_a_batch", {"-j", "2", "tape.wav"}, "--jobs decodes a batch: give --batch (-b) as well"},
        usage_case{"batch_of_nothing", {"-b", "/d"}, "--batch needs the recordings to decode"},
        usage_case{"batch_writing_one_image_twice", {"-b", "tape.wav", "sub/../tape.wav"},
                   "'tape.wav' and 'sub/../tape.wav' would both write sub/../tape.cas: decode them in two runs, or "
                   "into two directories"},
        usage_case{"batch_writing_one_image_twice_in_the_output_directory", {"-b", "-o", "sub", "tape.wav", "sub/tape.wav"},
                   "'tape.wav' and 'sub/tape.wav' would both write sub/tape.cas: decode them in two runs, or into "
                   "two directories"},
        usage_case{"three_recordings", {"tape.wav", "other.wav", "sub/tape.wav"},
                   "3 arguments name files or texts, but a run decodes one recording (a second argument is its "
                   "description); " + give_batch},
        usage_case{"three_texts", {"missing.wav", "a", "b", "/d"},
                   "3 arguments name files or texts, but a run decodes one recording (a second argument is its "
                   "description); " + give_batch},
        usage_case{"a_recording_as_the_description", {"tape.wav", "other.wav"},
                   "the description 'other.wav' names a sound file; " + give_batch},
        usage_case{"a_recording_as_the_description_upper_cased", {"tape.wav", "upper.wav"},
                   "the description 'upper.wav' names a sound file; " + give_batch}),
    [](const auto& info) { return std::string(info.param.name); });

// A description that names a file that is no recording, or none, is a description.
TEST_F(grab_test, a_description_that_names_no_sound_file_is_taken)
{
    write_silence("tape.wav");
    write_file(dir / "notes.wav", "a text, not a recording\n");
    // Each run replaces the listing of the one before. The three descriptions differ, so a listing
    // left from an earlier run would not pass.
    for (const char* description : {"notes.wav", "missing.wav", "side A"}) {
        program_result r = grab({"tape.wav", description});
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(read_file(dir / "tape.hex"), std::string(description) + "\n");
    }
}

}  // namespace
