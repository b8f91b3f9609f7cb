// tapegrab /r, run as a process on recordings made by the tape synthesiser.
#include "cas_image.h"
#include "grab_fixture.h"
#include "rescue_conditions.h"
#include "sound_file_writer.h"

#include <algorithm>
#include <filesystem>
#include <random>
#include <regex>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sndfile.h>

namespace {

// The search resumes one character after each hit, so overlapping hits would be counted
// separately.
std::size_t count_of(const std::string& text, const std::string& word)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++n;
    return n;
}

std::string summary_of(const program_result& r)
{
    // Takes what follows the last "Done processing." line, which must be there: the callers use
    // this on runs that went through to the end.
    return r.err.substr(r.err.rfind(done_line) + done_line.size());
}

class rescue_mode : public grab_test {
protected:
    // Filled by record(), or by rendering straight into it, and read by expect_image_of(): the
    // recording has to be made before its image is checked. Positions and lengths are in samples.
    std::vector<rendered_record> timeline;

    void record(const std::string& name, const std::vector<tape_record>& records, const tape_options& options)
    {
        write_tape_wav(dir / name, records, options, &timeline);
    }

    // The image holds the records exactly, each with its measured leader, and
    // the listing calls every one ok.
    void expect_image_of(const std::string& base, const std::vector<tape_record>& records, std::uint32_t rate)
    {
        std::vector<tape_record> image = records_of_image(dir / (base + ".cas"));
        // The loop below indexes image, listing and timeline by record, so the sizes are asserted
        // first. A failed ASSERT leaves only this helper, and the calling test goes on.
        ASSERT_EQ(image.size(), records.size());
        std::vector<std::string> listing = lines_of(read_file(dir / (base + ".hex")));
        // The first line of the listing is the description, so record i stands on line i + 1.
        ASSERT_EQ(listing.size(), records.size() + 1);
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(image[i].bytes, records[i].bytes) << "record " << i;
            // Samples become milliseconds by way of the rate: a mark of 11025 samples at 44100 Hz
            // is 250 ms.
            double on_tape_ms = 1000.0 * static_cast<double>(timeline[i].mark_before) / rate;
            EXPECT_NEAR(image[i].leader_ms, on_tape_ms, 5.0) << "record " << i;
            EXPECT_EQ(listing[i + 1].substr(listing[i + 1].size() - 3), " ok") << listing[i + 1];
        }
    }
};

class rescue_round_trip : public rescue_mode, public ::testing::WithParamInterface<condition> {};

// The time of each record's first start bit, from its line on standard error.
std::vector<double> record_times(const std::string& err)
{
    std::vector<double> times;
    // Accepts records of either decoder, and good as well as bad ones: the verdict after the comma
    // may be "ok" or a phrase such as "bad: cut short". Group 1 is the time in seconds.
    const std::regex line("At ([0-9]+\\.[0-9]{3}) s (read|rescued) a record of [0-9]+ bytes?, [a-z :]+\\.");
    for (auto it = std::sregex_iterator(err.begin(), err.end(), line); it != std::sregex_iterator(); ++it)
        times.push_back(std::stod((*it)[1]));
    return times;
}

TEST_P(rescue_round_trip, brings_back_every_record)
{
    const tape_options& options = GetParam().options;
    std::vector<tape_record> records = test_records(6, 4);
    record("tape.wav", records, options);
    program_result r = grab({"tape.wav", "/r"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    expect_image_of("tape", records, options.rate);
    // How many records need the rescue depends on the condition, so the number is counted from the
    // record lines and the summary has to agree with it.
    const unsigned long rescued = count_of(r.err, " rescued a record of ");
    EXPECT_EQ(summary_of(r), "6 records: 6 ok, 0 bad. " + std::to_string(rescued) + " of the ok records rescued.\n" +
                                 wrote_line("tape"));
    std::vector<double> times = record_times(r.err);
    // Asserted before the loop, which pairs the times with the timeline by index.
    ASSERT_EQ(times.size(), records.size()) << r.err;
    // The times are printed to the millisecond, so rounding alone may use up half a millisecond of
    // the 2 ms allowed.
    for (std::size_t i = 0; i < records.size(); ++i)
        EXPECT_NEAR(times[i], static_cast<double>(timeline[i].start_sample) / options.rate, 0.002) << i;
}

INSTANTIATE_TEST_SUITE_P(conditions, rescue_round_trip, ::testing::ValuesIn(exact_conditions()),
                         ::testing::PrintToStringParamName());

TEST_F(rescue_mode, square_waves_only_the_rescue_reads_are_all_rescued)
{
    tape_options options = at(44100, 8);
    options.wave = waveform::square;
    std::vector<tape_record> records = test_records(3, 7);
    record("tape.wav", records, options);

    // This run shows that the default decode finds nothing here, so every record of the next run
    // must come from the rescue. It also leaves the tape.hex and tape.cas that the next run has to
    // back up.
    program_result plain = grab({"tape.wav"});
    EXPECT_EQ(plain.exit_code, 1);
    EXPECT_TRUE(records_of_image(dir / "tape.cas").empty());

    program_result r = grab({"tape.wav", "/r"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    expect_image_of("tape", records, options.rate);
    for (std::size_t i = 0; i < records.size(); ++i) {
        char line[80];
        // Formats the expected time with three decimals like the program's own line, so the start
        // must agree to the printed millisecond, a stricter check than the 2 ms of the round
        // trips.
        std::snprintf(line, sizeof line, "At %.3f s rescued a record of 132 bytes, ok.\n",
                      static_cast<double>(timeline[i].start_sample) / options.rate);
        EXPECT_NE(r.err.find(line), std::string::npos) << line << r.err;
    }
    EXPECT_EQ(summary_of(r), "3 records: 3 ok, 0 bad. 3 of the ok records rescued.\n" + wrote_line("tape") +
                                 "Kept the earlier tape.hex as tape.hex.~1~.\n"
                                 "Kept the earlier tape.cas as tape.cas.~1~.\n")
        << "the default run's outputs, which this run replaced";
}

TEST_F(rescue_mode, keeps_the_good_records_of_the_default_decode_that_the_rescue_confirms)
{
    tape_options options = at(44100, 16);
    options.damage.snr_db = 13;  // the default decode loses some records here, not all
    std::vector<tape_record> records = test_records(12, 8);
    record("tape.wav", records, options);

    program_result plain = grab({"tape.wav", "/df"});
    ASSERT_EQ(plain.exit_code, 1);
    // The results of the default run are read into memory now, because the /r run replaces the
    // files of the same names.
    const std::string default_fsk = read_file(dir / "tape.fsk");
    std::vector<tape_record> default_image = records_of_image(dir / "tape.cas");
    std::vector<std::string> default_listing = lines_of(read_file(dir / "tape.hex"));

    program_result r = grab({"tape.wav", "/dfr"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    expect_image_of("tape", records, options.rate);
    // The default decode ran as without /r: its diagnostics, messages and FSK table.
    EXPECT_EQ(r.out, plain.out);
    // Only the text before "Done processing." can be compared: after it the two runs differ, in
    // their summaries at least.
    const std::size_t default_part = plain.err.find(done_line);
    EXPECT_EQ(r.err.substr(0, default_part), plain.err.substr(0, default_part));
    EXPECT_EQ(read_file(dir / "tape.fsk"), default_fsk);
    std::vector<tape_record> image = records_of_image(dir / "tape.cas");

    // Each good default record is in the image as the default decoder read it,
    // confirmed by the rescue decoder's reading, with the leader measured.
    std::size_t default_good = 0;
    // Starts at 1 to skip the description. Line i of the listing belongs to record i - 1 of the
    // image.
    for (std::size_t i = 1; i < default_listing.size(); ++i) {
        if (!default_listing[i].ends_with(" ok"))
            continue;
        ++default_good;
        // Looks the record up by its bytes and not by its index: the records that only the rescue
        // reads stand among the others, so positions in the two images need not match.
        auto kept = std::find_if(image.begin(), image.end(),
                                 [&](const tape_record& t) { return t.bytes == default_image[i - 1].bytes; });
        EXPECT_NE(kept, image.end()) << default_listing[i];
    }
    // Both bounds are needed for the test to mean anything: with no good default record there is
    // nothing to keep, and with all twelve good there is nothing to rescue.
    ASSERT_GT(default_good, 0u);
    ASSERT_LT(default_good, records.size());
    const std::size_t rescued = records.size() - default_good;
    // The word tells who supplied a record: "read" for one the default decode had right, "rescued"
    // for the others. With 7 good default records, 7 lines must say read and 5 rescued.
    EXPECT_EQ(count_of(r.err, " s read a record of 132 bytes, ok.\n"), default_good);
    EXPECT_EQ(count_of(r.err, " s rescued a record of 132 bytes, ok.\n"), rescued);
    EXPECT_EQ(summary_of(r), "12 records: 12 ok, 0 bad. " + std::to_string(rescued) +
                                 " of the ok records rescued.\n" + wrote_line("tape", true) +
                                 "Kept the earlier tape.hex as tape.hex.~1~.\n"
                                 "Kept the earlier tape.cas as tape.cas.~1~.\n")
        << "the FSK table, the same, is replaced without a backup";
}

TEST_F(rescue_mode, a_record_changed_after_its_checksum_is_bad_in_both_modes)
{
    std::vector<tape_record> records = test_records(3, 9);
    // Flips one bit after the checksum was computed, which changes the byte by 4, so the checksum
    // at the end of the record no longer fits.
    records[1].bytes[60] ^= 0x04;
    record("tape.wav", records, tape_options{});
    // The /d run stands for the default decode. Both runs write to the same names, so the files
    // are read inside the loop, before the next run replaces them.
    for (const char* mode : {"/d", "/r"}) {
        program_result r = grab({"tape.wav", mode});
        EXPECT_EQ(r.exit_code, 1) << mode;
        std::vector<std::string> listing = lines_of(read_file(dir / "tape.hex"));
        ASSERT_EQ(listing.size(), 4u) << mode;
        EXPECT_EQ(listing[2].substr(listing[2].size() - 4), " bad") << mode;
        // The record is kept as it is on the tape, changed byte included: neither mode mends it or
        // leaves it out of the image.
        EXPECT_EQ(records_of_image(dir / "tape.cas")[1].bytes, records[1].bytes) << mode;
    }
}

// The chunks of an image by type, in order.
std::vector<std::string> chunk_types(const std::string& path)
{
    std::vector<std::string> types;
    std::FILE* image = std::fopen(path.c_str(), "rb");
    // read_chunk() leaves each header in the shared chunk_hdr, so the type is copied before the
    // next call. The first status other than read ends the list, and a file that cannot be opened
    // gives an empty one.
    for (chunk_status status; image && (status = read_chunk(image)) == chunk_status::read;)
        types.emplace_back(chunk_hdr.type, 4);
    // fopen may have failed, and fclose must not be given a null pointer.
    if (image)
        std::fclose(image);
    return types;
}

// Bytes without the sync bytes are no record in rescue mode, though the default
// decode reads them and their checksum holds: the image keeps their tones as an
// fsk chunk, and no record is listed.
TEST_F(rescue_mode, bytes_without_sync_bytes_are_kept_as_an_fsk_chunk_not_a_record)
{
    std::vector<std::uint8_t> bytes;
    // The values run 18, 25, 32 and so on to 291, which the cast cuts to 35. None of them is 85,
    // the sync byte 0x55.
    for (int i = 0; i < 40; ++i)
        bytes.push_back(static_cast<std::uint8_t>(0x12 + 7 * i));
    bytes.push_back(tape_checksum(bytes));
    record("tape.wav", {{1000, bytes}}, tape_options{});

    // The default decode comes first as the control: it exits with 0 and lists the bytes as ok, so
    // it is the missing sync bytes that make the difference under /r.
    ASSERT_EQ(grab({"tape.wav"}).exit_code, 0);
    std::string plain_line = lines_of(read_file(dir / "tape.hex")).at(1);
    EXPECT_EQ(plain_line.substr(plain_line.size() - 3), " ok");

    program_result r = grab({"tape.wav", "/r"});
    EXPECT_EQ(r.exit_code, 1);
    // The one line left is the description.
    EXPECT_EQ(lines_of(read_file(dir / "tape.hex")).size(), 1u) << r.err;
    EXPECT_EQ(chunk_types(dir / "tape.cas"), (std::vector<std::string>{"FUJI", "baud", "fsk "})) << r.err;
    EXPECT_NE(r.err.find("an fsk chunk.\n"), std::string::npos) << r.err;
}

TEST_F(rescue_mode, a_recording_the_default_reader_refuses_gets_no_fsk_table)
{
    // Two channels of 32-bit samples are beyond the default reader, and the FSK table of /f is its
    // product. The run must still succeed with the image and the listing.
    tape_options options = at(48000, 32);
    options.channels = 2;
    std::vector<tape_record> records = test_records(2, 10);
    record("tape.wav", records, options);
    program_result r = grab({"tape.wav", "/rf", "stereo"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("Only the rescue decoder reads this recording: no FSK table is written.\n"), std::string::npos)
        << r.err;
    EXPECT_FALSE(file_exists(dir / "tape.fsk"));
    expect_image_of("tape", records, options.rate);
    EXPECT_EQ(lines_of(read_file(dir / "tape.hex")).at(0), "stereo");
}

TEST_F(rescue_mode, a_long_extension_is_replaced_whole)
{
    std::vector<tape_record> records = test_records(2, 11);
    tape_options options = at(44100, 32);
    record("side.a.wav", records, options);
    // The new extension has five letters and the stem has a dot of its own: only what follows the
    // last dot may be replaced, giving side.a.cas and not side.cas or side.a.casnd.
    std::filesystem::rename(dir / "side.a.wav", dir / "side.a.sound");
    program_result r = grab({"side.a.sound", "/R"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"side.a.cas", "side.a.hex", "side.a.sound"}));
    expect_image_of("side.a", records, options.rate);
}

TEST_F(rescue_mode, stays_in_force_through_the_dialog)
{
    tape_options options = at(44100, 8);
    options.wave = waveform::square;
    std::vector<tape_record> records = test_records(2, 12);
    record("tape.wav", records, options);
    // The command line holds the switch alone and the dialog supplies the name. The square waves
    // make the rescue necessary, so an exact image shows that /r outlived the questions.
    program_result r = grab({"/r"}, "tape.wav\ny\nn\nfrom the dialog\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    expect_image_of("tape", records, options.rate);
}

TEST_F(rescue_mode, drops_the_records_the_default_decode_finds_in_quiet_noise)
{
    // Quiet noise, which the default decode cuts into short records, some with a checksum that holds by chance.
    std::mt19937 random(3);
    // 128 is the zero level of 8-bit samples, and a deviation of 2.5 keeps nearly all the noise
    // within ten steps of it. The standard fixes the engine's sequence but not the distribution's,
    // so another library may produce other noise from the same seed.
    std::normal_distribution<double> gauss(128, 2.5);
    std::string samples(180 * 44100, '\0');
    // Rounds first and then limits the value to a byte, as the distribution has no bounds and an
    // outlier would wrap round in the cast.
    for (char& s : samples)
        s = static_cast<char>(std::clamp(std::lround(gauss(random)), 0L, 255L));
    write_file(dir / "noise.wav", wav_bytes(44100, 8, samples));

    ASSERT_EQ(grab({"noise.wav"}).exit_code, 1);
    std::vector<std::string> plain = lines_of(read_file(dir / "noise.hex"));
    // Guards the premise: if no noise record passed its checksum by chance, the /r run would have
    // no false good record to drop. The count skips the description line.
    ASSERT_GT(std::count_if(plain.begin() + 1, plain.end(), [](const std::string& line) { return line.ends_with(" ok"); }), 0)
        << "the noise should fool the default decode";

    program_result r = grab({"noise.wav", "/r"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(lines_of(read_file(dir / "noise.hex")).size(), 1u);
    EXPECT_TRUE(records_of_image(dir / "noise.cas").empty());
    const std::string summary = lines_of(summary_of(r)).front();
    // The number of stretches is left open, as it depends on the noise. The pattern has no advice
    // to try /r, since the run is already using it.
    EXPECT_TRUE(std::regex_match(summary, std::regex("No record found: check that this is a recording of an "
                                                     "Atari tape, loud enough and not distorted\\. [0-9]+ "
                                                     "stretches of noise dropped\\.")))
        << summary_of(r);
    // Nor is any of it kept as two-tone signal.
    std::vector<std::string> types = chunk_types(dir / "noise.cas");
    // The type is four characters long, so the blank after "fsk" is part of it; without it the
    // count would be 0 whatever the image holds.
    EXPECT_EQ(std::count(types.begin(), types.end(), "fsk "), 0);
}

// Without records, the summary suggests rescue mode only where it is not already on.
TEST_F(rescue_mode, finding_nothing_suggests_no_rescue_mode)
{
    write_file(dir / "silence.wav", wav_bytes(44100, 8, std::string(44100, '\x80')));
    // Pure silence has no stretches of noise either, so the sentence about dropped noise that the
    // test above expects must be missing here.
    program_result r = grab({"silence.wav", "/r"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.ends_with("\nDone processing.\nNo record found: check that this is a recording of an Atari "
                                "tape, loud enough and not distorted.\n" +
                                wrote_line("silence")))
        << r.err;
}

TEST_F(rescue_mode, refuses_a_recording_it_cannot_read_twice)
{
    // What a FIFO delivers is gone once read, so a second pass over the recording is impossible.
    // The run has to notice this before it creates any output.
    ASSERT_EQ(mkfifo((dir / "tape.wav").c_str(), 0600), 0);
    // Held open both ways, so that tapegrab opens it at once and finds a header in it.
    int fifo = open((dir / "tape.wav").c_str(), O_RDWR);
    ASSERT_GE(fifo, 0);
    // The header waits in the pipe's buffer, so writing it does not need a reader. The descriptor
    // stays open until the run is over, or the header would be lost with it.
    std::string header = wav_header(44100, 16, 0);
    ASSERT_EQ(write(fifo, header.data(), header.size()), static_cast<ssize_t>(header.size()));
    program_result r = grab({"tape.wav", "/r"});
    close(fifo);
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.err, "Rescue mode reads the recording twice: tape.wav is not a regular file.\n");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"tape.wav"});
}

struct bad_input {
    const char* name;
    // A plain function pointer is enough, since the lambdas below capture nothing.
    void (*make)(const temp_dir& dir);  // leaves the file to read as "in.flac"
};

void PrintTo(const bad_input& b, std::ostream* out) { *out << b.name; }

class rescue_refusal : public rescue_mode, public ::testing::WithParamInterface<bad_input> {};

TEST_P(rescue_refusal, gives_the_reason_exit_code_255_and_no_output)
{
    GetParam().make(dir);
    // Taken after make() has put its input there, so that the comparison at the end shows only
    // what the run itself added or removed.
    std::vector<std::string> before = dir.entries();
    program_result r = grab({"in.flac", "/r"});
    EXPECT_EQ(r.exit_code, 255);
    // Only the start of the message is fixed: the reason after the colon differs from case to
    // case.
    EXPECT_NE(r.err.find("Cannot read sound file in.flac: "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.back(), '\n');
    EXPECT_EQ(dir.entries(), before);
}

// The two rate cases hold WAV data under the .flac name, 40000 bytes or 20000 samples of 16 bits
// each. At 1 Hz that is over five hours of sound, which is why resampling it would grow so large.
INSTANTIATE_TEST_SUITE_P(
    inputs, rescue_refusal,
    ::testing::Values(bad_input{"not_a_sound_file", [](const temp_dir& d) { write_file(d / "in.flac", "notes\n"); }},
                      bad_input{"empty_file", [](const temp_dir& d) { write_file(d / "in.flac", ""); }},
                      bad_input{"directory", [](const temp_dir& d) { std::filesystem::create_directory(d / "in.flac"); }},
                      bad_input{"a_rate_of_1_Hz",  // 40 KB that would take gigabytes to resample
                                [](const temp_dir& d) { write_file(d / "in.flac", wav_bytes(1, 16, std::string(40000, '\x10'))); }},
                      bad_input{"a_rate_of_400_kHz",
                                [](const temp_dir& d) { write_file(d / "in.flac", wav_bytes(400000, 16, std::string(40000, '\x10'))); }}),
    ::testing::PrintToStringParamName());

// A FLAC file cut at 90%: the records before the cut, a line naming the file
// and the error, the record the cut falls in listed bad, exit code 1.
TEST_F(rescue_mode, a_cut_flac_file_gives_the_records_before_the_cut)
{
    std::vector<tape_record> records = test_records(5, 14);
    // This local timeline hides the fixture's, which stays empty here, so expect_image_of() cannot
    // be used and the records are compared by hand.
    std::vector<rendered_record> timeline;
    std::vector<double> samples = render_tape_samples(records, tape_options{}, &timeline).front();
    write_mono_sound(dir / "tape.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100,
                     std::vector<float>(samples.begin(), samples.end()));
    // Keeps nine tenths of the bytes. With five records of like size the cut falls in the last
    // one, so the first four are whole.
    std::filesystem::resize_file(dir / "tape.flac", std::filesystem::file_size(dir / "tape.flac") * 9 / 10);

    program_result r = grab({"tape.flac", "/r"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("\nCannot read sound file tape.flac past "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("; the recording ends there.\n"), std::string::npos) << r.err;
    std::vector<tape_record> image = records_of_image(dir / "tape.cas");
    std::vector<std::string> listing = lines_of(read_file(dir / "tape.hex"));
    // Still five: the record that was cut is in the image with the bytes that were read before the
    // end.
    ASSERT_EQ(image.size(), records.size());
    // Stops one short of the end, as the last record is the damaged one and is checked separately
    // below.
    for (std::size_t i = 0; i + 1 < records.size(); ++i) {
        EXPECT_EQ(image[i].bytes, records[i].bytes) << i;
        EXPECT_TRUE(listing[i + 1].ends_with(" ok")) << listing[i + 1];
    }
    EXPECT_TRUE(listing.back().ends_with(" bad"));
    // How many bytes survive depends on how the samples were compressed, so the number in the
    // expected line is taken from the image.
    EXPECT_NE(r.err.find(" rescued a record of " + std::to_string(image.back().bytes.size()) + " bytes, bad: cut short.\n"),
              std::string::npos)
        << r.err;
}

// A WAV file streamed before its length was known: both decoders read it to
// its end, and each record is in the image once.
TEST_F(rescue_mode, reads_a_data_chunk_of_unstated_length_to_the_end)
{
    std::vector<tape_record> records = test_records(3, 15);
    // Fills the fixture's timeline, which expect_image_of() reads below. One rendering serves both
    // rounds, since only the length field changes.
    std::string wav = render_tape_wav(records, tape_options{}, &timeline);
    // Zero and all ones are the two values a program writing to a pipe commonly leaves in the
    // length field.
    for (std::uint32_t declared : {0u, 0xFFFFFFFFu}) {
        // Bytes 40 to 43 of the header are the length of the data chunk, lowest byte first. The
        // shift binds tighter than the mask, so each pass picks one byte.
        for (int i = 0; i < 4; ++i)
            wav[40 + i] = static_cast<char>(declared >> (8 * i) & 0xFF);
        write_file(dir / "tape.wav", wav);
        program_result r = grab({"tape.wav", "/r"});
        EXPECT_EQ(r.exit_code, 0) << declared << r.err;
        expect_image_of("tape", records, 44100);
    }
}

}  // namespace

// The default decoder's records wait in a file without a name in TMPDIR: none is
// left there, and where TMPDIR cannot take one the run says so and writes nothing.
TEST_F(rescue_mode, the_default_decoders_records_wait_in_tmpdir)
{
    std::vector<tape_record> records = test_records(3, 11);
    record("tape.wav", records, at(44100, 16));
    const std::string spool = dir / "spool";
    ASSERT_EQ(mkdir(spool.c_str(), 0700), 0);
    run_options options;
    options.work_dir = dir.path();
    // Going through env sets TMPDIR for tapegrab alone and leaves the test process's own
    // environment as it is.
    program_result r = run_program("/usr/bin/env", {"TMPDIR=" + spool, TAPEGRAB_PATH, "tape.wav", "/r"}, options);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    expect_image_of("tape", records, 44100);
    // The folder is looked at after a successful run, when the records have been used and nothing
    // should remain of them.
    EXPECT_TRUE(std::filesystem::is_empty(spool));

    // The first run's outputs must go, or the checks at the end would find them and could not show
    // that the second run wrote nothing.
    std::filesystem::remove(dir / "tape.cas");
    std::filesystem::remove(dir / "tape.hex");
    // The folder is never created, so the temporary file cannot be either, and the run must stop
    // with the system's reason instead of going on without the default decoder's records.
    r = run_program("/usr/bin/env", {"TMPDIR=" + (dir / "no_such_folder"), TAPEGRAB_PATH, "tape.wav", "/r"}, options);
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_NE(r.err.find("Cannot keep the default decoder's records in a temporary file in " + (dir / "no_such_folder") +
                         ": No such file or directory\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(file_exists(dir / "tape.cas"));
    EXPECT_FALSE(file_exists(dir / "tape.hex"));
}
