/*
 * Renders short tapes, stores them as real sound files and reads them back, checking the samples,
 * the decoded records and the messages. write_sound() stores rendered channels through libsndfile,
 * while some tests write WAV bytes themselves to get headers or lengths of their choosing. The
 * file then goes through sound_reader, and rescue_file(), rescue_readings() or rescue_recording()
 * decodes it. Where a whole tape is expected, expect_exact_records() compares the result with the
 * records and with the timeline of the rendered signal. Each test keeps its files in its own
 * temp_dir.
 */
#include "record_verdict.h"
#include "rescue_decoder.h"
#include "run_program.h"
#include "tape_signal.h"
#include "wav_writer.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <limits>

namespace {

// write_sound() uses only the format and the rate. The tests that build a form in place therefore
// give 0 as the step, whatever their format: the step matters only where sound_forms compares
// samples.
struct sound_form {
    const char* name;
    int format;  // the sound-file library's major and sample format
    std::uint32_t rate;
    // Only names the file; what is written follows from the format.
    const char* extension;
    double step;  // the sample format's quantisation step (a write and a read may each round), 0 for float
};

// GoogleTest finds this overload through the argument's type, and PrintToStringParamName makes the
// test's name of what it prints. So a name must be unique in its suite and hold only letters,
// digits and underscores.
void PrintTo(const sound_form& f, std::ostream* out) { *out << f.name; }

// Writes channels (all of one length) interleaved.
void write_sound(const std::string& path, const sound_form& form, const std::vector<std::vector<float>>& channels)
{
    SF_INFO info{};
    info.samplerate = static_cast<int>(form.rate);
    info.channels = static_cast<int>(channels.size());
    info.format = form.format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // A failed ASSERT returns from this helper alone; the calling test goes on.
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<float> frames;
    // Goes frame by frame: channels {a, b} and {c, d} become a, c, b, d. The first channel gives
    // the frame count, so there must be one, and a shorter channel after it would be read past its
    // end.
    for (std::size_t i = 0; i < channels[0].size(); ++i)
        for (const std::vector<float>& channel : channels)
            frames.push_back(channel[i]);
    // The count is in frames, not floats: 100 stereo frames are 200 floats but count as 100.
    EXPECT_EQ(sf_writef_float(file, frames.data(), static_cast<sf_count_t>(channels[0].size())),
              static_cast<sf_count_t>(channels[0].size()));
    // Closing completes the header and flushes the data, so it must come before the callers open
    // the file for reading.
    sf_close(file);
}

std::vector<tape_record> short_tape()
{
    std::vector<tape_record> records = generated_records(3, 21);
    records.front().leader_ms = 500;
    return records;
}

void expect_exact_records(const std::vector<tape_record>& records, const std::vector<rescued_record>& found,
                          const tape_signal& signal)
{
    // Shown only when the counts differ, to tell which records are missing or extra.
    std::string listing;
    for (const rescued_record& f : found)
        listing += std::to_string(f.seconds) + " s, " + std::to_string(f.bytes.size()) + " bytes, " +
                   (verified(f.bytes, f.doubt) ? "verified\n" : "not verified\n");
    // Stops here on a different count, as the loop below indexes both vectors by the same number.
    ASSERT_EQ(found.size(), records.size()) << listing;
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_TRUE(verified(found[i].bytes, found[i].doubt)) << "record " << i;
        EXPECT_EQ(found[i].bytes, records[i].bytes) << "record " << i;
        // The millisecond allowed is about 22 samples at 22050 Hz and 192 at 192000 Hz.
        EXPECT_NEAR(found[i].seconds, static_cast<double>(signal.timeline[i].start_sample) / signal.rate, 0.001);
    }
}

class sound_forms : public ::testing::TestWithParam<sound_form> {
protected:
    temp_dir dir;
};

TEST_P(sound_forms, read_back_in_blocks_and_decode_every_record)
{
    const sound_form& form = GetParam();
    std::vector<tape_record> records = short_tape();
    tape_options options;
    options.rate = form.rate;
    tape_signal signal = render_signal(records, options);
    const std::string path = dir / (std::string("tape.") + form.extension);
    write_sound(path, form, {signal.samples});

    {
        // The inner scope ends this reader's life before rescue_file() opens the same path for
        // itself.
        sound_reader reader(path);
        ASSERT_TRUE(reader.is_open()) << reader.error();
        EXPECT_EQ(reader.sample_rate(), form.rate);
        EXPECT_EQ(reader.channels(), 1u);
        std::vector<float> block(1000), all;
        // read() returns how many samples it delivered, 0 at the end. The last block may be short,
        // so only its first n samples are kept.
        for (std::size_t n; (n = reader.read(block)) > 0;)
            all.insert(all.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_TRUE(reader.error().empty()) << reader.error();
        ASSERT_EQ(all.size(), signal.samples.size());
        // Samples are compared at every 97th place. The tolerance is 2 / 128, about 0.0156, for 8
        // bits, and just the 1e-6 for float.
        for (std::size_t i = 0; i < all.size(); i += 97)
            ASSERT_NEAR(all[i], signal.samples[i], 2 * form.step + 1e-6) << "sample " << i;
    }
    expect_exact_records(records, rescue_file(path), signal);
}

INSTANTIATE_TEST_SUITE_P(
    files, sound_forms,
    ::testing::Values(sound_form{"wav_8_bits_22050", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 22050, "wav", 1.0 / 128},
                      sound_form{"wav_24_bits_96000", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 96000, "wav", 1.0 / 8388608},
                      sound_form{"wav_32_bits_48000", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 48000, "wav", 1e-6},
                      sound_form{"wav_float_44100", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, "wav", 0},
                      sound_form{"extensible_16_bits_48000", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 48000, "wav", 1.0 / 32768},
                      sound_form{"rf64_16_bits_44100", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 44100, "wav", 1.0 / 32768},
                      sound_form{"w64_float_32000", SF_FORMAT_W64 | SF_FORMAT_FLOAT, 32000, "w64", 0},
                      sound_form{"flac_16_bits_48000", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, "flac", 1.0 / 32768},
                      sound_form{"aiff_16_bits_192000", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 192000, "aiff", 1.0 / 32768}),
    ::testing::PrintToStringParamName());

TEST(stereo, a_record_lost_on_one_channel_is_taken_from_the_other)
{
    temp_dir dir;
    std::vector<tape_record> records = short_tape();
    tape_signal left = render_signal(records, tape_options{});
    // Copied before the damage, so the right channel keeps the whole tape and the same timeline.
    tape_signal right = left;
    // Silence the left channel through the middle record.
    const std::uint64_t from = left.timeline[1].start_sample + 4000;
    // At 44100 Hz this silences about 0.45 s, from about 91 ms after the record's start: the left
    // channel still hears the record begin.
    for (std::uint64_t i = from; i < from + 20000; ++i)
        left.samples[i] = 0;
    const std::string path = dir / "stereo.wav";
    write_sound(path, {"stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, "wav", 0}, {left.samples, right.samples});

    sound_reader reader(path);
    EXPECT_EQ(reader.channels(), 2u);
    // Records heard on both channels must come out once: three are expected, not one for each
    // channel.
    expect_exact_records(records, rescue_readings(reader), right);
}

// Each record as it comes, with how often the tape had been settled when it came.
class settling_sink final : public record_sink {
public:
    // Stamps the record with the number of settlings so far. One that comes after the second
    // settling carries 2; one that comes after the last carries the final count.
    void take(decoded_record record) override { taken.push_back({std::move(record), settlings}); }
    void settled_before(std::uint64_t sample) override
    {
        // Keeps the furthest sample reported, whatever the order of the calls.
        settled = std::max(settled, sample);
        ++settlings;
    }

    struct arrival {
        decoded_record record;
        unsigned settlings_then;
    };
    std::vector<arrival> taken;
    std::uint64_t settled = 0;
    unsigned settlings = 0;  // one after each block of the recording read
};

TEST(stereo, a_silent_channel_holds_back_no_record)
{
    temp_dir dir;
    // Longer than the wait for the channels' delays, which a silent channel never gives.
    std::vector<tape_record> records = generated_records(24, 22);
    tape_signal left = render_signal(records, tape_options{});
    const std::vector<float> silent(left.samples.size(), 0.0f);
    const std::string path = dir / "one_side.wav";
    write_sound(path, {"stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, "wav", 0}, {left.samples, silent});

    sound_reader reader(path);
    settling_sink sink;
    rescue_recording(reader, sink);
    ASSERT_EQ(sink.taken.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(sink.taken[i].record.bytes, records[i].bytes) << "record " << i;
    // Once the wait is over, the records are handed on while the recording is still
    // read, not all at its end, and the tape settles as it goes.
    const std::uint64_t waited = 40 * left.rate;
    // Records that start in the first 40 s may be held back, and the last three may come only at
    // the end, so neither are checked. Writing i + 3 on the left avoids the wrap to a huge number
    // that size() - 3 would give with fewer than three records.
    for (std::size_t i = 0; i + 3 < records.size(); ++i) {
        if (left.timeline[i].start_sample > waited) {
            // A stamp below the final count proves that at least one more settling followed the
            // record's arrival.
            EXPECT_LT(sink.taken[i].settlings_then, sink.settlings) << "record " << i;
        }
    }
    EXPECT_GT(sink.settled, waited);
}

struct bad_file {
    const char* name;
    // A function rather than a path, because the parameters are made before the test object and
    // its directory exist.
    std::function<std::string(const temp_dir&)> make;  // returns the path to read
};

void PrintTo(const bad_file& f, std::ostream* out) { *out << f.name; }

class bad_files : public ::testing::TestWithParam<bad_file> {
protected:
    temp_dir dir;
};

TEST_P(bad_files, give_the_message_with_the_libraries_reason)
{
    const std::string path = GetParam().make(dir);
    sound_reader reader(path);
    // A file may be refused on opening or only once it is read. Both ways must end with the same
    // form of error and a closed reader.
    if (reader.is_open())
        rescue_readings(reader);
    const std::string head = "Cannot read sound file " + path + ": ";
    // Longer than the head means that some reason follows it, and makes the substr() below take a
    // full head.
    ASSERT_GT(reader.error().size(), head.size()) << reader.error();
    EXPECT_EQ(reader.error().substr(0, head.size()), head);
    EXPECT_FALSE(reader.is_open());
}

INSTANTIATE_TEST_SUITE_P(
    files, bad_files,
    ::testing::Values(bad_file{"not_a_sound_file",
                               [](const temp_dir& d) {
                                   write_file(d / "notes.wav", "These are not samples.\n");
                                   return d / "notes.wav";
                               }},
                      bad_file{"empty_file",
                               [](const temp_dir& d) {
                                   write_file(d / "empty.wav", "");
                                   return d / "empty.wav";
                               }},
                      bad_file{"directory", [](const temp_dir& d) { return d.path(); }},
                      bad_file{"missing_file", [](const temp_dir& d) { return d / "missing.flac"; }},
                      bad_file{"a_rate_of_1_Hz",
                               [](const temp_dir& d) {
                                   // The samples are plain silence under a header that states the
                                   // rate, so the rate is what must be refused; likewise below
                                   // with 384000 Hz, twice the upper limit.
                                   write_file(d / "slow.wav", wav_bytes(1, 16, std::string(40000, '\0')));
                                   return d / "slow.wav";
                               }},
                      bad_file{"a_rate_above_192000_Hz",
                               [](const temp_dir& d) {
                                   write_file(d / "fast.wav", wav_bytes(384000, 16, std::string(40000, '\0')));
                                   return d / "fast.wav";
                               }}),
    ::testing::PrintToStringParamName());

TEST(sample_rates, outside_the_range_are_refused_with_the_rate_named)
{
    temp_dir dir;
    write_file(dir / "slow.wav", wav_bytes(1, 16, std::string(40000, '\0')));
    sound_reader reader(dir / "slow.wav");
    EXPECT_FALSE(reader.is_open());
    EXPECT_EQ(reader.error(), "Cannot read sound file " + dir / "slow.wav" +
                                  ": its sample rate, 1 Hz, is not from 8000 to 192000 Hz");
    // Both limits belong to the range and must open.
    for (std::uint32_t rate : {lowest_sound_rate, highest_sound_rate}) {
        write_file(dir / "edge.wav", wav_bytes(rate, 16, std::string(400, '\0')));
        // The temporary reader is gone at the end of this statement, before the next pass writes
        // the file anew.
        EXPECT_TRUE(sound_reader(dir / "edge.wav").is_open()) << rate;
    }
}

// A FLAC file cut short: its decoder fails after the frames before the cut,
// which are read, the recording ending there with a warning; a record the cut
// falls in is in doubt.
TEST(cut_short, a_flac_file_gives_what_lies_before_the_cut)
{
    temp_dir dir;
    std::vector<tape_record> records = short_tape();
    tape_signal signal = render_signal(records, tape_options{});
    const std::string path = dir / "tape.flac";
    write_sound(path, {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, "flac", 0}, {signal.samples});
    // The cut must fall inside the last record: the checks below want the first two whole and the
    // third present but shorter. Another fraction, or other record or leader lengths, can move it
    // out of there.
    std::filesystem::resize_file(path, std::filesystem::file_size(path) * 9 / 10);

    sound_reader reader(path);
    std::vector<rescued_record> found = rescue_readings(reader);
    // A cut counts as a warning, not an error, since the samples before it are good to use.
    EXPECT_EQ(reader.error(), "");
    ASSERT_TRUE(reader.cut_short());
    EXPECT_TRUE(reader.warning().starts_with("Cannot read sound file " + path + " past ")) << reader.warning();
    EXPECT_TRUE(reader.warning().ends_with("; the recording ends there.")) << reader.warning();
    ASSERT_EQ(found.size(), records.size());
    // Leaves out the last record, which the cut falls in.
    for (std::size_t i = 0; i + 1 < records.size(); ++i) {
        EXPECT_EQ(found[i].bytes, records[i].bytes) << i;
        EXPECT_TRUE(verified(found[i].bytes, found[i].doubt)) << i;
    }
    EXPECT_EQ(found.back().doubt, reading_doubt::cut_short);
    EXPECT_LT(found.back().bytes.size(), records.back().bytes.size());
}

// A recording streamed before its length was known: its data chunk declares
// 0 or 0xFFFFFFFF bytes, and every sample to the end of the file is read.
TEST(unstated_length, a_wav_data_chunk_runs_to_the_end_of_the_file)
{
    temp_dir dir;
    std::vector<tape_record> records = short_tape();
    std::vector<rendered_record> timeline;
    std::string wav = render_tape_wav(records, tape_options{}, &timeline);
    for (std::uint32_t declared : {0u, 0xFFFFFFFFu}) {
        std::string streamed = wav;
        // Overwrites the data chunk's length, stored low byte first at offsets 40 to 43. That
        // place holds only for a plain header of 44 bytes: options that lengthen the header would
        // move it. The shift binds before the mask, so i = 1 gives bits 8 to 15.
        for (int i = 0; i < 4; ++i)
            streamed[40 + i] = static_cast<char>(declared >> (8 * i) & 0xFF);
        write_file(dir / "tape.wav", streamed);
        sound_reader reader(dir / "tape.wav");
        std::vector<rescued_record> found = rescue_readings(reader);
        EXPECT_EQ(reader.error(), "") << declared;
        ASSERT_EQ(found.size(), records.size()) << declared;
        for (std::size_t i = 0; i < records.size(); ++i)
            EXPECT_EQ(found[i].bytes, records[i].bytes) << declared << " record " << i;
    }
}

// Samples that are no numbers read as silence; samples far beyond full scale as its limit.
TEST(float_samples, that_are_no_numbers_read_as_silence_and_huge_ones_are_clamped)
{
    temp_dir dir;
    const float inf = std::numeric_limits<float>::infinity();
    // Infinities count as no numbers and become 0, while the finite 1e30 is clamped. 2.0 is beyond
    // full scale but must pass unchanged, so the limit cannot be below 2.
    std::vector<float> samples{0.5f, std::numeric_limits<float>::quiet_NaN(), inf, -inf, 1e30f, -1e30f, 2.0f, -0.25f};
    write_sound(dir / "odd.wav", {"float", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, "wav", 0}, {samples});
    sound_reader reader(dir / "odd.wav");
    // Larger than the eight samples stored, so read() must also report a short block correctly.
    std::vector<float> got(16);
    ASSERT_EQ(reader.read(got), samples.size());
    const float limit = sound_reader::sample_limit;
    // Exact comparison works here because the expected values are exact floats; a NaN let through
    // would fail it, as it equals nothing.
    EXPECT_EQ(std::vector<float>(got.begin(), got.begin() + 8),
              (std::vector<float>{0.5f, 0, 0, 0, limit, -limit, 2.0f, -0.25f}));
}

}  // namespace
