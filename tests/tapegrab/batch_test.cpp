// tapegrab --batch: each recording decoded as if it were alone, what each
// prints kept together and in the order of the arguments, the worst exit code.
#include "grab_fixture.h"
#include "tape_synth.h"

#include <map>

namespace {

// A file name as it is given on the command line, and the bytes of the wave file that goes under
// it.
struct recording {
    std::string name;
    std::string bytes;
};

// The longest first, so that with several jobs the later ones end first.
std::vector<recording> three_recordings()
{
    std::vector<tape_record> with_a_bad_one = generated_records(3, 31);
    // One flipped bit in the second of the three records is enough for the single run of bad.wav
    // to end with exit code 1.
    with_a_bad_one[1].bytes[40] ^= 0x08;
    // In 8-bit wave files 0x80 is the middle of the unsigned range, so the last recording is pure
    // silence and has no record to find.
    return {{"long.wav", render_tape_wav(generated_records(12, 30), tape_options{})},
            {"bad.wav", render_tape_wav(with_a_bad_one, tape_options{})},
            {"silent.wav", wav_bytes(44100, 8, std::string(20000, '\x80'))}};
}

// A run's standard error with its summary line, the line after "Done
// processing.", beginning with the recording's name, as in a batch.
std::string with_named_summary(std::string err, const std::string& name)
{
    // The name goes in right behind the last done_line: "2 records: ..." becomes "bad.wav: 2
    // records: ...".
    std::size_t summary = err.rfind(done_line);
    EXPECT_NE(summary, std::string::npos) << err;
    return err.insert(summary + done_line.size(), name + ": ");
}

// The parameter is the list of options that goes before the recordings' names.
class batch : public grab_test, public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(batch, decodes_each_recording_as_if_it_were_alone)
{
    const std::vector<recording> recordings = three_recordings();
    std::string out, err;
    std::map<std::string, std::string> outputs;
    for (const recording& r : recordings) {
        // A directory for each single run keeps the outputs of one recording out of the listing of
        // the next.
        temp_dir alone;
        write_file(alone / r.name, r.bytes);
        run_options options;
        options.work_dir = alone.path();
        program_result single = run_program(TAPEGRAB_PATH, {r.name, "/df"}, options);
        EXPECT_EQ(single.exit_code, r.name == "long.wav" ? 0 : 1) << single.err;
        out += single.out;
        err += with_named_summary(single.err, r.name);
        // The listing includes the recording itself, so the comparison below also shows that a
        // batch leaves its inputs unchanged.
        for (const std::string& file : alone.entries())
            outputs[file] = read_file(alone / file);
        write_file(dir / r.name, r.bytes);
    }

    std::vector<std::string> args = GetParam();
    for (const recording& r : recordings)
        args.push_back(r.name);
    args.push_back("/df");
    program_result r = grab(args);
    EXPECT_EQ(r.exit_code, 1) << "the worst of 0, 1 and 1";
    // Both texts were gathered in the order of the arguments, so output printed in the order in
    // which jobs end would not match.
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, err);
    std::vector<std::string> expected_entries;
    // The map runs through its names in sorted order, which is what the comparison with
    // dir.entries() needs; a file too many fails there as well.
    for (const auto& [file, bytes] : outputs) {
        expected_entries.push_back(file);
        EXPECT_EQ(read_file(dir / file), bytes) << file;
    }
    EXPECT_EQ(dir.entries(), expected_entries);
}

INSTANTIATE_TEST_SUITE_P(jobs, batch,
                         ::testing::Values(std::vector<std::string>{"--batch", "-j", "1"},
                                           std::vector<std::string>{"-b", "--jobs=3"}, std::vector<std::string>{"-bj3"},
                                           std::vector<std::string>{"-b"}),
                         [](const auto& info) {
                             // Test names must differ, and indexes 1 and 2 both ask for three
                             // jobs, so those two carry their index: three_at_a_time_1 and
                             // three_at_a_time_2.
                             return info.index == 0   ? "one_at_a_time"
                                    : info.index == 3 ? "one_per_processor"
                                                      : "three_at_a_time_" + std::to_string(info.index);
                         });

TEST_F(grab_test, a_batch_names_a_recording_that_failed_and_ends_with_the_worst_exit_code)
{
    write_file(dir / "good.wav", render_tape_wav(generated_records(2, 32), tape_options{}));
    write_file(dir / "notes.wav", "a text, not a recording\n");
    // The recording that decodes stands between two that fail, so the batch has to go on after a
    // failure, and a later 0 must not replace the 255.
    program_result r = grab({"-b", "-q", "-j", "2", "missing.wav", "good.wav", "notes.wav"});
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.err, "Cannot open wave file MISSING.WAV\n" + no_such_file + "missing.wav: failed, exit code 255.\n" +
                         "good.wav: 2 records: 2 ok, 0 bad.\n" +
                         "\nThis is not a valid .wav file, it does not begin with \"RIFF\".\n"
                         "notes.wav: failed, exit code 255.\n");
    // Only good.wav gets outputs; notes.wav stays without any.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"good.cas", "good.hex", "good.wav", "notes.wav"}));
}

TEST_F(grab_test, a_question_mark_in_a_batch_prints_the_usage_text_and_decodes_nothing)
{
    // The recording exists and comes before the switch, so missing outputs can only mean that
    // decoding waited for the whole command line.
    write_silence("tape.wav");
    program_result r = grab({"-b", "tape.wav", "/?"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(r.err.starts_with("\nUsage: tapegrab [wavefile]")) << r.err;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"tape.wav"});
}

}  // namespace
