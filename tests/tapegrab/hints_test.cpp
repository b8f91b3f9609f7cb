// The lines that lead to what works: rescue mode for a recording the default
// reader refuses and for bad records, the warning for 22050 Hz; each on the
// recordings that call for it and on none other.
#include "grab_fixture.h"
#include "tape_synth.h"

#include <filesystem>
#include <map>

#include "../tapewav/cassette_images.h"

namespace {

const std::string bad_rate = "\nSample rates other than 22.050 and 44.100 not supported.\n";
const std::string not_mono = "\nNot a MONO wave file, stereo and multi-channel files not supported.\n";
const std::string bad_width = "\nNot a sound file sampled at 8 bit or 16 bit, format not supported.\n";
const std::string not_pcm = "\nNot a PCM wave file, format 0x0003 not supported.\n";
const std::string no_riff = "\nThis is not a valid .wav file, it does not begin with \"RIFF\".\n";

std::string sox_line(const std::string& name)
{
    return "Convert it first with: sox " + name + ".wav -r 44100 -c 1 -b 16 " + name + "-converted.wav\n";
}

std::string rescue_line(const std::string& file)
{
    return "Rescue mode reads it as it is: tapegrab " + file + " /r\n";
}

const std::vector<tape_record> records = generated_records(2, 50);

tape_options form(std::uint32_t rate, std::uint16_t bits, unsigned channels = 1)
{
    tape_options options;
    options.rate = rate;
    options.bits = bits;
    options.channels = channels;
    return options;
}

struct refused_case {
    const char* name;  // of the recording, without its extension
    tape_options options;
    std::string message;
};

void PrintTo(const refused_case& c, std::ostream* os) { *os << c.name; }

class refused_recordings : public grab_test, public ::testing::WithParamInterface<refused_case> {};

// The message, the conversion, and the run the hint names reads every record.
TEST_P(refused_recordings, point_to_rescue_mode_which_reads_them)
{
    const std::string file = std::string(GetParam().name) + ".wav";
    write_tape_wav(dir / file, records, GetParam().options);
    program_result r = grab({file});
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.err, GetParam().message + sox_line(GetParam().name) + rescue_line(file));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{file});

    program_result rescued = grab({file, "/r"});
    EXPECT_EQ(rescued.exit_code, 0) << rescued.err;
    EXPECT_EQ(records_of_image(dir / (std::string(GetParam().name) + ".cas")).size(), records.size());
}

INSTANTIATE_TEST_SUITE_P(formats, refused_recordings,
                         ::testing::Values(refused_case{"at_48000_hz", form(48000, 16), bad_rate},
                                           refused_case{"stereo", form(44100, 16, 2), not_mono},
                                           refused_case{"bits_24", form(44100, 24), bad_width},
                                           refused_case{"float", form(44100, 32), not_pcm}),
                         [](const auto& info) { return std::string(info.param.name); });

// FLAC and AIFF, which tapewav writes: not RIFF, nothing to convert, rescue mode reads them.
TEST_F(grab_test, a_recording_that_is_not_riff_points_to_rescue_mode_when_it_reads_it)
{
    write_file(dir / "tape.cas", image_bytes(image_of(records)));
    run_options options;
    options.work_dir = dir.path();
    for (const char* file : {"tape.flac", "tape.aiff"}) {
        SCOPED_TRACE(file);
        ASSERT_EQ(run_program(TAPEWAV_PATH, {"tape.cas", file}, options).exit_code, 0);
        program_result r = grab({file});
        EXPECT_EQ(r.exit_code, 255);
        EXPECT_EQ(r.err, no_riff + rescue_line(file));
        EXPECT_EQ(grab({file, "/r"}).exit_code, 0);
    }
    write_file(dir / "notes.wav", "a text, not a recording\n");
    program_result text = grab({"notes.wav"});
    EXPECT_EQ(text.exit_code, 255);
    EXPECT_EQ(text.err, no_riff) << "nothing reads a text";
}

TEST_F(grab_test, the_hint_keeps_the_description_and_the_output_directory)
{
    write_tape_wav(dir / "side A.wav", records, form(48000, 16));
    std::filesystem::create_directory(dir / "out");
    program_result r = grab({"-o", "out", "--", "side A.wav", "-- my tape"});
    EXPECT_TRUE(r.err.ends_with("Rescue mode reads it as it is: tapegrab -o out -- 'side A.wav' '-- my tape' /r\n"))
        << r.err;
}

const std::string half_rate_warning = "Warning: at 22050 Hz only a tape that ran slow decodes; resample the recording "
                                      "to 44100 Hz, or use rescue mode: tapegrab tape.wav /r\n";

// A tape that ran 10% slow decodes at 22050 Hz: the warning stands right
// after the format line, and rescue mode, which reads any rate, has none.
TEST_F(grab_test, a_recording_at_22050_hz_is_warned_of_in_default_mode_only)
{
    tape_options slow = form(22050, 16);
    slow.speed = 0.9;
    write_tape_wav(dir / "tape.wav", records, slow);
    program_result r = grab({"tape.wav"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.err.starts_with("\nMONO 16 bit PCM format.  Sampling rate is 22050 Hz.\n" + half_rate_warning))
        << r.err;
    program_result rescue = grab({"tape.wav", "/r"});
    EXPECT_EQ(rescue.exit_code, 0);
    EXPECT_EQ(rescue.err.find("Warning:"), std::string::npos) << rescue.err;

    write_tape_wav(dir / "tape.wav", records, form(44100, 16));
    EXPECT_EQ(grab({"tape.wav"}).err.find("Warning:"), std::string::npos);
}

// Bad records: the run ends with the way to rescue mode, unless it is on.
TEST_F(grab_test, bad_records_end_a_default_run_with_the_way_to_rescue_mode)
{
    std::vector<tape_record> one_bad = records;
    one_bad[0].bytes[9] ^= 0x20;
    write_tape_wav(dir / "tape.wav", one_bad, tape_options{});
    program_result r = grab({"tape.wav", "side B"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.ends_with(summary_line(1, 1) + wrote_line("tape") + rescue_suggestion("tape.wav 'side B'")))
        << r.err;
    program_result rescue = grab({"tape.wav", "side B", "/r"});
    EXPECT_EQ(rescue.exit_code, 1);
    EXPECT_EQ(rescue.err.find("Rescue mode may"), std::string::npos) << rescue.err;

    write_tape_wav(dir / "tape.wav", records, tape_options{});
    EXPECT_EQ(grab({"tape.wav"}).err.find("Rescue mode may"), std::string::npos);
}

}  // namespace
