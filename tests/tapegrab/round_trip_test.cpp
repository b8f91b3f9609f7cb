/*
 * Renders records to sound files, runs tapegrab on them without its rescue option, and holds the
 * image, listing and run table it writes against what was rendered. A shared helper renders,
 * decodes and compares, using the timeline from the renderer as the truth for leader lengths.
 * Parameterised cases feed it different sample widths, noise, speeds and rates, and another test
 * feeds it a stored image. Separate tests hold a bundled recording against its image, go past the
 * limits of noise and speed, and pin the closing message and exit code.
 */
#include "grab_fixture.h"

#include "corpus.h"

#include "cas_image.h"
#include "tape_synth.h"

#include <cmath>
#include <cstdio>

namespace {

// What a .cas file holds, sorted by chunk type; the order between chunks of different types is not
// kept.
struct decoded_image {
    std::string description;
    std::vector<std::uint32_t> bauds;
    std::vector<tape_record> records;
};

// Collects chunks until read_chunk returns anything but read, so an image that breaks off yields
// the chunks before the break. Chunks of other types are skipped.
decoded_image read_image(const std::string& path)
{
    decoded_image image;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    EXPECT_NE(f, nullptr) << path;
    // EXPECT_NE records the failure but does not return, and ASSERT_NE cannot be used in a
    // function that returns a value, so a missing file has to leave here.
    if (!f)
        return image;
    while (read_chunk(f) == chunk_status::read) {
        // The contents are copied out at once because chunk_buf is shared by all chunks. The aux
        // value depends on the type: the rate in a baud chunk, the leader in milliseconds in a
        // data chunk.
        if (chunk_is("FUJI"))
            image.description.assign(reinterpret_cast<const char*>(chunk_buf), chunk_length());
        else if (chunk_is("baud"))
            image.bauds.push_back(chunk_aux());
        else if (chunk_is("data"))
            image.records.push_back({chunk_aux(), std::vector<std::uint8_t>(chunk_buf, chunk_buf + chunk_length())});
    }
    std::fclose(f);
    return image;
}

class round_trip : public grab_test {
protected:
    // Renders the records, decodes them with tapegrab and checks that every
    // record comes back whole, with its leader and an "ok" verdict.
    void expect_round_trip(const std::vector<tape_record>& records, const tape_options& options)
    {
        std::vector<rendered_record> timeline;
        write_file(dir / "tape.wav", render_tape_wav(records, options, &timeline));
        program_result r = grab({"tape.wav", "/f", "round trip"});
        ASSERT_EQ(r.exit_code, 0) << r.err;

        decoded_image image = read_image(dir / "tape.cas");
        EXPECT_EQ(image.description, "round trip");
        EXPECT_EQ(image.bauds, std::vector<std::uint32_t>{600});
        // Has to stop on a mismatch, as the loop below indexes both lists by the same i.
        ASSERT_EQ(image.records.size(), records.size()) << r.err;
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(image.records[i].bytes, records[i].bytes) << "record " << i;
            // The renderer counts the leader in samples: 22050 of them at a rate of 44100 are 500
            // ms, and the image may then say 495 to 505.
            double on_tape_ms = 1000.0 * static_cast<double>(timeline[i].mark_before) / options.rate;
            EXPECT_NEAR(image.records[i].leader_ms, on_tape_ms, 5.0) << "record " << i;
        }

        std::vector<std::string> listing = lines_of(read_file(dir / "tape.hex"));
        // The description takes the first line and each record one line after it, which is why the
        // verdict loop starts at 1.
        ASSERT_EQ(listing.size(), records.size() + 1);
        EXPECT_EQ(listing[0], "round trip");
        for (std::size_t i = 1; i < listing.size(); ++i)
            EXPECT_EQ(listing[i].substr(listing[i].size() - 3), " ok") << listing[i];

        expect_fsk_table_covers_the_recording(dir / "tape.fsk");
    }

    // Each run is listed once: every line starts where the one before ended.
    static void expect_fsk_table_covers_the_recording(const std::string& path)
    {
        std::vector<std::string> table = lines_of(read_file(path));
        // At least a heading, which the loop skips, and one run.
        ASSERT_GE(table.size(), 2u);
        unsigned long expected_position = 0;
        for (std::size_t i = 1; i < table.size(); ++i) {
            unsigned long position = 0, mark = 0, space = 0;
            ASSERT_EQ(std::sscanf(table[i].c_str(), "%lu %lu %lu", &position, &mark, &space), 3) << table[i];
            ASSERT_EQ(position, expected_position) << "line " << i;
            // A run at 0 with mark 300 and space 200 means that the next line must start at 500; a
            // gap or an overlap fails there.
            expected_position = position + mark + space;
        }
    }
};

struct tape_case {
    const char* name;
    std::uint32_t records;
    tape_options options;
};

// GoogleTest finds this by overload and prints the case's name in place of the raw bytes of the
// struct.
void PrintTo(const tape_case& c, std::ostream* os) { *os << c.name; }

class tapes : public round_trip, public ::testing::WithParamInterface<tape_case> {};

TEST_P(tapes, decode_to_the_records_that_were_rendered)
{
    expect_round_trip(generated_records(GetParam().records, 7), GetParam().options);
}

// The seed is fixed, so a case gets the same noise on each run. Speed is a factor: 0.96 is a slow
// tape, 1.04 a fast one.
tape_options with(std::uint16_t bits, double noise = 0, double speed = 1.0, std::uint32_t rate = 44100)
{
    tape_options options;
    options.rate = rate;
    options.bits = bits;
    options.noise = noise;
    options.speed = speed;
    options.seed = 11;
    return options;
}

// The names become part of the test names, so they may hold only letters, digits and underscores.
// The 22050 Hz cases run slow on purpose: at nominal speed that rate gives no record, as a test
// below pins.
INSTANTIATE_TEST_SUITE_P(
    clean_and_degraded, tapes,
    ::testing::Values(tape_case{"one_record_16_bit", 1, with(16)}, tape_case{"two_records_8_bit", 2, with(8)},
                      tape_case{"thirty_records_16_bit", 30, with(16)}, tape_case{"thirty_records_8_bit", 30, with(8)},
                      tape_case{"noisy_16_bit", 30, with(16, 0.1)}, tape_case{"noisy_8_bit", 2, with(8, 0.1)},
                      tape_case{"slow_tape", 30, with(16, 0, 0.96)}, tape_case{"fast_tape", 30, with(16, 0, 1.04)},
                      tape_case{"slow_noisy_tape", 30, with(16, 0.1, 0.96)},
                      tape_case{"fast_noisy_tape", 30, with(16, 0.1, 1.04)},
                      tape_case{"slow_tape_at_22050_hz", 30, with(16, 0, 0.88, 22050)},
                      tape_case{"slower_tape_at_22050_hz", 2, with(8, 0, 0.86, 22050)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(round_trip, the_real_cassette_image_survives)
{
    SKIP_WITHOUT_CORPUS_IMAGE();
    std::vector<tape_record> records = records_of_image(corpus_image_path());
    ASSERT_EQ(records.size(), 3u);
    expect_round_trip(records, with(8));
}

TEST_F(round_trip, the_bundled_sample_decodes_to_its_source_image)
{
    // Copied into the work directory because the output is looked for there, beside the recording.
    write_file(dir / "demo.wav", read_file(std::string(SAMPLES_DIR) + "/demo.wav"));
    program_result r = grab({"demo.wav", "TAPEGRAB DEMO RECORDING"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    decoded_image source = read_image(std::string(SAMPLES_DIR) + "/demo.cas");
    decoded_image decoded = read_image(dir / "demo.cas");
    EXPECT_EQ(decoded.description, source.description);
    // Bytes and description are compared here, but leaders are not.
    ASSERT_EQ(decoded.records.size(), source.records.size());
    for (std::size_t i = 0; i < source.records.size(); ++i)
        EXPECT_EQ(decoded.records[i].bytes, source.records[i].bytes) << "record " << i;
}

// Noise from 0.18 of full scale on damages records: this case lies just past
// that edge, so a decoder that loses margin fails the cases above first.
TEST_F(round_trip, noise_beyond_the_edge_damages_the_tape)
{
    write_file(dir / "tape.wav", render_tape_wav(generated_records(30, 7), with(16, 0.2)));
    program_result r = grab({"tape.wav"});
    ASSERT_EQ(r.exit_code, 1) << r.err;
    std::string listing = read_file(dir / "tape.hex");
    // The newline ties the match to a verdict at the end of a line.
    EXPECT_NE(listing.find(" bad\n"), std::string::npos) << listing.substr(0, 400);
}

TEST_F(round_trip, a_nominal_speed_tape_at_22050_hz_yields_no_record)
{
    write_file(dir / "tape.wav", render_tape_wav(generated_records(2, 7), with(16, 0, 1.0, 22050)));
    program_result r = grab({"tape.wav"});
    ASSERT_EQ(r.exit_code, 1) << r.err;
    // The image must still be written, since read_image fails the test if it cannot open it.
    EXPECT_TRUE(read_image(dir / "tape.cas").records.empty()) << r.err;
}

// The last record carries a checksum that its bytes do not give.
std::vector<tape_record> records_with_last_checksum_broken(std::uint32_t count)
{
    std::vector<tape_record> records = generated_records(count, 7);
    // Flipping one bit always changes the byte, 0x5a to 0x5b for instance. The count must be at
    // least 1, or there is no last record to change.
    records.back().bytes.back() ^= 0x01;
    return records;
}

struct summary_case {
    const char* name;
    // A function, so that a recording is rendered only when its own case runs.
    std::string (*recording)();
    int exit_code;
    std::string summary;
};

void PrintTo(const summary_case& c, std::ostream* os) { *os << c.name; }

class run_summaries : public grab_test, public ::testing::WithParamInterface<summary_case> {};

TEST_P(run_summaries, follow_done_processing_and_decide_the_exit_code)
{
    write_file(dir / "tape.wav", GetParam().recording());
    program_result r = grab({"tape.wav"});
    EXPECT_EQ(r.exit_code, GetParam().exit_code);
    std::string ending = done_line + GetParam().summary;
    // Guards the subtraction below, which would wrap around if the output were shorter than the
    // expected ending.
    ASSERT_GE(r.err.size(), ending.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - ending.size()), ending);
}

// A steady tone where the tape tones would be: no record at all.
std::string tone_440_hz()
{
    std::string samples;
    // Unsigned 8-bit samples centre on 128, so the tone swings between 28 and 228 for one second.
    for (int i = 0; i < 44100; ++i)
        samples += static_cast<char>(128 + 100 * std::sin(2 * 3.14159265358979 * 440 * i / 44100));
    return wav_bytes(44100, 8, samples);
}

// One bad record among three is enough for exit code 1, and that case alone expects the rescue
// suggestion. Silence is the byte 0x80, the midpoint of 8-bit sound, not zero.
INSTANTIATE_TEST_SUITE_P(
    outcomes, run_summaries,
    ::testing::Values(
        summary_case{"one_record_ok", [] { return render_tape_wav(generated_records(1, 7), with(8)); }, 0,
                     summary_line(1, 0) + wrote_line("tape")},
        summary_case{"every_record_ok", [] { return render_tape_wav(generated_records(3, 7), with(8)); }, 0,
                     summary_line(3, 0) + wrote_line("tape")},
        summary_case{"one_record_bad", [] { return render_tape_wav(records_with_last_checksum_broken(3), with(8)); },
                     1, summary_line(2, 1) + wrote_line("tape") + rescue_suggestion("tape.wav")},
        summary_case{"silence", [] { return wav_bytes(44100, 8, std::string(44100, '\x80')); }, 1,
                     none_found_line + wrote_line("tape")},
        summary_case{"tone_of_440_hz", tone_440_hz, 1, none_found_line + wrote_line("tape")}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
