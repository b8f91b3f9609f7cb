// The built tapewav, run as a process on cassette images made here: round
// trips through tapegrab, tone runs, standard output, the forms of the output
// file, the options, and bad input with nothing lost.
#include "cassette_images.h"
#include "corpus.h"
#include "run_program.h"
#include "system_calls.h"
#include "tape_synth.h"
#include "tone_runs.h"

#include "cas_image.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <ostream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// POSIX leaves it to the program to declare this variable; posix_spawn below hands it on as the
// child's environment.
extern char** environ;

namespace {

using bytes = std::vector<std::uint8_t>;

// Returns the data chunks of an image in file order and passes over other types. The reader keeps
// its current chunk in shared storage, so each payload is copied out of chunk_buf before the next
// read_chunk. Any status other than read ends the loop, so a damaged image shows up as too few
// records.
std::vector<tape_record> data_chunks_of(const std::string& path)
{
    std::vector<tape_record> records;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    EXPECT_NE(f, nullptr) << path;
    if (!f)
        return records;
    while (read_chunk(f) == chunk_status::read)
        if (chunk_is("data"))
            records.push_back({chunk_aux(), bytes(chunk_buf, chunk_buf + chunk_length())});
    std::fclose(f);
    return records;
}

struct sound {
    SF_INFO info{};
    std::vector<short> samples;
};

// Gives the samples as 16-bit values whatever width the file has, which lets 8-bit and 16-bit
// recordings be measured alike. If the file cannot be opened, the test is marked as failed and an
// empty sound comes back, so callers go on with no samples.
sound read_sound(const std::string& path)
{
    sound s;
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &s.info);
    EXPECT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    if (!file)
        return s;
    // sf_read_short counts single samples, not frames, hence the product with the channels.
    s.samples.resize(static_cast<std::size_t>(s.info.frames * s.info.channels));
    EXPECT_EQ(sf_read_short(file, s.samples.data(), static_cast<sf_count_t>(s.samples.size())),
              static_cast<sf_count_t>(s.samples.size()));
    sf_close(file);
    return s;
}

std::vector<double> levels_of(const sound& s)
{
    std::vector<double> levels;
    for (short v : s.samples)
        levels.push_back(v / 32768.0);
    return levels;
}

// Reads four bytes, lowest first, by starting at the highest: E8 03 00 00 gives 0x3E8 = 1000. The
// string must reach at least four bytes past the offset.
std::uint32_t u32_at(const std::string& s, std::size_t at)
{
    std::uint32_t value = 0;
    // The cast matters where char is signed: a byte of 0xFF would otherwise widen to -1 and set
    // all the higher bits.
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<std::uint8_t>(s[at + static_cast<std::size_t>(i)]);
    return value;
}

// Changes the record's first data byte so that its checksum, the last byte on
// tape, comes out as wanted.
void end_record_with(tape_record& record, std::uint8_t checksum)
{
    // Tries all 256 values of the fourth byte until the sum fits. The record needs at least five
    // bytes, so that this byte lies before the checksum.
    bytes& b = record.bytes;
    for (int value = 0; value < 256; ++value) {
        b[3] = static_cast<std::uint8_t>(value);
        if (tape_checksum(std::span(b).first(b.size() - 1)) == checksum)
            break;
    }
    // The checksum is computed from the bytes and not simply set to the wanted value, so the
    // record stays valid for the decoder even if the search found nothing; the ASSERT then reports
    // that.
    b.back() = tape_checksum(std::span(b).first(b.size() - 1));
    ASSERT_EQ(b.back(), checksum);
}

class tapewav_test : public testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so each test starts in a directory of
    // its own.
    temp_dir dir;

    run_options in_dir() const
    {
        run_options options;
        options.work_dir = dir.path();
        return options;
    }

    program_result tapewav(const std::vector<std::string>& args) { return run_program(TAPEWAV_PATH, args, in_dir()); }

    // Returns the full path; the programs run inside the directory and can take the bare name as
    // well.
    std::string put_image(const std::string& name, const std::vector<image_chunk>& chunks)
    {
        write_file(dir / name, image_bytes(chunks));
        return dir / name;
    }

    // Only the files a test made are left: no temporary file stays behind.
    void expect_entries(const std::vector<std::string>& names)
    {
        std::vector<std::string> sorted = names;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(dir.entries(), sorted);
    }
};

// ---- round trips ----

struct trip_case {
    const char* name;
    std::uint32_t records;
    std::uint16_t bits;
};

void PrintTo(const trip_case& c, std::ostream* os) { *os << c.name; }

// The width is passed to expect_round_trip as an argument instead of being read with GetParam,
// because the cassette image test below uses this fixture through TEST_F, where there is no
// parameter.
class round_trip : public tapewav_test, public testing::WithParamInterface<trip_case> {
protected:
    // Renders the image with tapewav, decodes the recording with tapegrab and
    // checks every data chunk byte for byte, and each leader as the decoder
    // measures it: the aux and the mark that ends the record before.
    void expect_round_trip(const std::vector<tape_record>& records, std::uint16_t bits)
    {
        put_image("image.cas", image_of(records));
        program_result made = tapewav({"-b", std::to_string(bits), "image.cas", "tape.wav"});
        ASSERT_EQ(made.exit_code, 0) << made.err;
        program_result decoded = run_program(TAPEGRAB_PATH, {"tape.wav"}, in_dir());
        ASSERT_EQ(decoded.exit_code, 0) << decoded.err;

        std::vector<tape_record> back = data_chunks_of(dir / "tape.cas");
        // Must stop the helper on a mismatch, as the loop below indexes both lists with the same
        // k.
        ASSERT_EQ(back.size(), records.size()) << decoded.err;
        for (std::size_t k = 0; k < records.size(); ++k) {
            EXPECT_EQ(back[k].bytes, records[k].bytes) << "record " << k;
            // The first record has nothing before it, so its expected leader is the aux value
            // alone.
            const bytes before = k > 0 ? records[k - 1].bytes : bytes{};
            // One bit at 600 baud lasts 1.67 ms, so the tolerance hides a single bit but not the
            // 15 ms of nine mark bits after a checksum of 0xFF.
            EXPECT_NEAR(back[k].leader_ms, measured_leader_ms(records[k].leader_ms, before), 2.0) << "record " << k;
        }
    }
};

TEST_P(round_trip, every_data_chunk_comes_back_with_its_leader)
{
    std::vector<tape_record> records = generated_records(GetParam().records, 7);
    // After a first leader of 3000 ms the lengths go from 277 ms up to 1150 ms at record 10, fall
    // to 180 ms at record 11 and repeat from there.
    for (std::size_t k = 0; k < records.size(); ++k)
        records[k].leader_ms = static_cast<std::uint32_t>(k == 0 ? 3000 : 180 + 97 * (k % 11));
    // The effect shows in the leader of the following record, so records 2 and 3 must exist. Their
    // aux values are 374 and 471 ms, and they should be measured as about 389 and 472.7 ms.
    if (records.size() > 3) {
        end_record_with(records[1], 0xFF);  // nine mark bits run into the next leader
        end_record_with(records[2], 0x7F);  // only the stop bit does
    }
    expect_round_trip(records, GetParam().bits);
}

INSTANTIATE_TEST_SUITE_P(tapes, round_trip,
                         testing::Values(trip_case{"one_record_16_bit", 1, 16}, trip_case{"two_records_8_bit", 2, 8},
                                         trip_case{"thirty_records_16_bit", 30, 16},
                                         trip_case{"thirty_records_8_bit", 30, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(round_trip, the_real_cassette_image_survives_in_8_and_16_bits)
{
    SKIP_WITHOUT_CORPUS_IMAGE();
    std::vector<tape_record> records = records_of_image(corpus_image_path());
    ASSERT_FALSE(records.empty());
    // Both widths write to the same file names in one directory; the second run replaces tape.wav,
    // which is allowed because the output is named.
    for (std::uint16_t bits : {8, 16}) {
        SCOPED_TRACE(bits);
        expect_round_trip(records, bits);
    }
}

// ---- tone runs ----

TEST_F(tapewav_test, fsk_chunk_runs_measured_back_equal_its_durations)
{
    // Durations are in tenths of a millisecond: 40 is 4 ms, or 176.4 samples at 44100 Hz. They
    // alternate between space and mark, and each goes into the chunk low byte first, so 300
    // becomes 2C 01.
    const std::vector<std::uint16_t> tenths{40, 25, 120, 9, 66, 300, 15, 51, 33};  // space first, space last
    bytes payload;
    for (std::uint16_t t : tenths) {
        payload.push_back(static_cast<std::uint8_t>(t & 0xFF));
        payload.push_back(static_cast<std::uint8_t>(t >> 8));
    }
    // The data chunk after the runs is needed to end the last one: that run is a space, and the
    // mark of the next leader gives it an edge to measure.
    put_image("runs.cas", {{"FUJI", 0, {}}, {"fsk ", 200, payload}, {"data", 100, bytes{0x55}}});
    program_result r = tapewav({"runs.cas"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("Leader 200 milliseconds, 9 tone runs.\n"), std::string::npos) << r.err;

    std::vector<measured_run> runs = measure_tone_runs(levels_of(read_sound(dir / "runs.wav")), 44100);
    // The leader, the chunk's runs, then the next chunk's leader.
    ASSERT_GE(runs.size(), tenths.size() + 2);
    for (std::size_t k = 0; k < tenths.size(); ++k) {
        // The leader is runs[0], so the chunk's durations are shifted by one, and the odd ones
        // among them are marks.
        const measured_run& run = runs[k + 1];
        bool mark = k % 2 == 1;
        EXPECT_EQ(run.mark, mark) << "run " << k;
        // An edge can be located to about one wave of the tone, so the tolerance is one period of
        // the run's own tone in samples, about 8.3 for a mark of 5327 Hz. The shortest run, 0.9
        // ms, has 39.7 samples.
        EXPECT_NEAR(run.end - run.start, tenths[k] * 44100 / 10000.0, 44100 / (mark ? mark_hz : space_hz))
            << "run " << k;
    }
}

// ---- standard output ----

class standard_output : public tapewav_test {
protected:
    // Renders the image to a named file first, as the reference for what standard output must
    // carry. The two checks at the end fix the layout that the tests rely on: 36 bytes of header,
    // then the data chunk with its id and length, and samples from byte 44 on.
    void SetUp() override
    {
        put_image("x.cas", image_of(generated_records(2, 4)));
        ASSERT_EQ(tapewav({"x.cas", "file.wav"}).exit_code, 0);
        file = read_file(dir / "file.wav");
        ASSERT_GT(file.size(), 44u);
        ASSERT_EQ(file.substr(36, 4), "data");
    }

    std::string file;
};

TEST_F(standard_output, a_pipe_gets_the_samples_of_the_file_with_unknown_sizes)
{
    // A pipe cannot be rewound to fill in the lengths once they are known, so both length fields
    // must hold 0xFFFFFFFF while everything else equals the file.
    program_result r = tapewav({"x.cas", "-"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(r.out.size(), file.size());
    EXPECT_EQ(r.out.substr(0, 4), "RIFF");
    EXPECT_EQ(u32_at(r.out, 4), 0xFFFFFFFFu);
    EXPECT_EQ(r.out.substr(8, 28), file.substr(8, 28));  // the same format chunk
    EXPECT_EQ(r.out.substr(36, 4), "data");
    EXPECT_EQ(u32_at(r.out, 40), 0xFFFFFFFFu);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two whole recordings.
    EXPECT_TRUE(r.out.substr(44) == file.substr(44));
    EXPECT_NE(r.err.find("Wrote standard output"), std::string::npos) << r.err;
}

TEST_F(standard_output, a_regular_file_gets_the_true_sizes_afterwards)
{
    for (const char* bits : {"16", "8"}) {
        SCOPED_TRACE(bits);
        ASSERT_EQ(tapewav({"-b", bits, "x.cas", "file.wav"}).exit_code, 0);
        std::string expected = read_file(dir / "file.wav");
        // With exec the program takes the shell's place, so the exit code is its own and standard
        // output is the regular file that the shell opened.
        std::string command = std::string("exec '") + TAPEWAV_PATH + "' -b " + bits + " x.cas - > out.wav";
        program_result r = run_program("/bin/sh", {"-c", command}, in_dir());
        ASSERT_EQ(r.exit_code, 0) << r.err;
        std::string out = read_file(dir / "out.wav");
        std::uint32_t data_length = u32_at(out, 40);
        EXPECT_EQ(data_length, u32_at(expected, 40));
        // A data chunk of odd length, possible with 8 bits, gets a padding byte that its own
        // length leaves out but the RIFF length counts. With 1001 bytes of samples the RIFF length
        // is 1038 and the file has 1046 bytes.
        EXPECT_EQ(u32_at(out, 4), 36 + data_length + (data_length & 1));
        EXPECT_EQ(out.size(), 44 + data_length + (data_length & 1));
        EXPECT_TRUE(out.substr(44, data_length) == expected.substr(44, data_length));
    }
}

// Written over a longer file (1<>), the recording ends where its WAV ends.
TEST_F(standard_output, a_longer_regular_file_is_cut_to_the_recording)
{
    // 1<> opens the file without emptying it, so unless the program cuts it, the last 100000 or so
    // old bytes would remain after the recording.
    write_file(dir / "out.wav", std::string(file.size() + 100000, 'x'));
    std::string command = std::string("exec '") + TAPEWAV_PATH + "' x.cas - 1<> out.wav";
    program_result r = run_program("/bin/sh", {"-c", command}, in_dir());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string out = read_file(dir / "out.wav");
    EXPECT_EQ(out.size(), file.size());
    EXPECT_TRUE(out.substr(44) == file.substr(44));
    EXPECT_EQ(u32_at(out, 40), u32_at(file, 40));
}

// As any filter does, it ends quietly when its reader goes away (head, a closed player).
TEST_F(standard_output, a_reader_that_goes_away_ends_it_by_sigpipe)
{
    ASSERT_GT(file.size(), 200000u);  // far more than a pipe holds
    // The shell reports death by a signal as 128 plus its number, 141 for SIGPIPE. tapewav's own
    // standard error is thrown away, so that the echoed status is all that arrives; the pipeline's
    // exit code would be that of head.
    std::string command = std::string("('") + TAPEWAV_PATH + "' x.cas - 2>/dev/null; echo \"status $?\" >&2) | head -c 100 >/dev/null";
    program_result r = run_program("/bin/sh", {"-c", command}, in_dir());
    EXPECT_EQ(r.err, "status " + std::to_string(128 + SIGPIPE) + "\n");
}

TEST_F(standard_output, a_terminal_is_refused)
{
    // O_NOCTTY keeps the new terminal from becoming the test's controlling terminal. grantpt and
    // unlockpt have to come before the shell opens the other side by its name.
    int fd = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(grantpt(fd), 0);
    ASSERT_EQ(unlockpt(fd), 0);
    std::string command = std::string("exec '") + TAPEWAV_PATH + "' x.cas - > " + ptsname(fd);
    program_result r = run_program("/bin/sh", {"-c", command}, in_dir());
    // Closed only after the run, since closing this side hangs up the terminal that the program
    // has as its standard output.
    close(fd);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("tapewav: standard output is a terminal"), std::string::npos) << r.err;
}

// ---- the output file ----

TEST_F(tapewav_test, flac_and_aiff_follow_the_extension_with_the_same_samples)
{
    put_image("x.cas", image_of(generated_records(1, 2)));
    ASSERT_EQ(tapewav({"x.cas", "x.wav"}).exit_code, 0);
    sound wav = read_sound(dir / "x.wav");
    struct form {
        const char* name;
        int major;
    };
    // Both forms are lossless, so their samples must equal those of the WAV. The name in capitals
    // shows that the extension is matched without regard to case.
    for (form f : {form{"x.flac", SF_FORMAT_FLAC}, form{"X.AIFF", SF_FORMAT_AIFF}}) {
        program_result r = tapewav({"x.cas", f.name});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        sound other = read_sound(dir / f.name);
        // The mask leaves the container type and drops the bits that tell the sample encoding.
        EXPECT_EQ(other.info.format & SF_FORMAT_TYPEMASK, f.major) << f.name;
        EXPECT_EQ(other.info.samplerate, 44100);
        EXPECT_TRUE(other.samples == wav.samples) << f.name;
    }
}

TEST_F(tapewav_test, output_name_follows_the_image_name)
{
    std::string image = image_bytes(image_of(generated_records(1, 2)));
    mkdir((dir / "sub.d").c_str(), 0777);
    struct naming {
        const char* image;
        const char* output;
    };
    // The last extension gives way to .wav, whatever it is: side.a.image becomes side.a.wav. A dot
    // at the start of a name, or one in a directory's name, does not begin an extension, so .tape
    // becomes .tape.wav and sub.d/c becomes sub.d/c.wav. No two cases share an output, because a
    // default output that exists already would be refused.
    for (naming n : {naming{"game.cas", "game.wav"}, naming{"GAME.CAS", "GAME.wav"}, naming{"ab", "ab.wav"},
                     naming{"tape", "tape.wav"}, naming{"side.a.image", "side.a.wav"}, naming{".tape", ".tape.wav"},
                     naming{"sub.d/c", "sub.d/c.wav"}}) {
        write_file(dir / n.image, image);
        program_result r = tapewav({n.image});
        EXPECT_EQ(r.exit_code, 0) << n.image << ": " << r.err;
        EXPECT_TRUE(file_exists(dir / n.output)) << n.image;
    }
}

// Rate, width, amplitude, wave form, leader cap and gap as the file shows them.
TEST_F(tapewav_test, options_shape_the_recording)
{
    // With a cap of 1000 ms the first leader loses 4000 ms, while the second, at 300 ms, stays
    // below the cap and is left alone.
    put_image("x.cas", image_of({{5000, bytes{0x00}}, {300, bytes{0xFF}}}));
    ASSERT_EQ(tapewav({"x.cas", "plain.wav"}).exit_code, 0);
    ASSERT_EQ(tapewav({"--rate=22050", "-b", "8", "-a", "0.5", "--square", "-l", "1000", "--gap", "500", "x.cas",
                       "shaped.wav"}).exit_code, 0);
    sound plain = read_sound(dir / "plain.wav");
    sound shaped = read_sound(dir / "shaped.wav");
    EXPECT_EQ(plain.info.samplerate, 44100);
    EXPECT_EQ(plain.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(shaped.info.samplerate, 22050);
    EXPECT_EQ(shaped.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_U8);
    // The leader cap takes 4000 ms off, the gap puts 500 ms on: 3500 ms less.
    EXPECT_EQ(plain.info.frames / 2 - shaped.info.frames, 3500 * 22050 / 1000);
    // The gap is 11025 frames of silence and comes first in the file, ahead of the leader.
    std::size_t gap = 500 * 22050 / 1000;
    EXPECT_TRUE(std::all_of(shaped.samples.begin(), shaped.samples.begin() + static_cast<std::ptrdiff_t>(gap),
                            [](short v) { return v == 0; }));
    short half = 64 * 256;  // 0.5 of full scale in 8 bits, as libsndfile gives it back
    auto [shaped_low, shaped_high] = std::minmax_element(shaped.samples.begin(), shaped.samples.end());
    EXPECT_NEAR(*shaped_high, half, 256);  // within a step of 8 bits
    EXPECT_NEAR(*shaped_low, -half, 256);
    auto [low, high] = std::minmax_element(plain.samples.begin(), plain.samples.end());
    // No amplitude is given for the plain file, so this fixes the default at 0.8 of full scale, a
    // peak of about 26214.
    EXPECT_NEAR(*high, 0.8 * 32767, 40);
    EXPECT_NEAR(*low, -0.8 * 32767, 40);
}

// Square waves keep only the harmonics below half the rate: at 22050 Hz, where
// even the third lies above it, that is the sine; at 44100 Hz they are not.
TEST_F(tapewav_test, square_waves_hold_no_harmonic_above_half_the_rate)
{
    put_image("x.cas", image_of(generated_records(2, 5)));
    for (const char* rate : {"22050", "44100"}) {
        SCOPED_TRACE(rate);
        ASSERT_EQ(tapewav({"-r", rate, "x.cas", "sine.wav"}).exit_code, 0);
        ASSERT_EQ(tapewav({"-r", rate, "--square", "x.cas", "square.wav"}).exit_code, 0);
        sound sine = read_sound(dir / "sine.wav");
        sound square = read_sound(dir / "square.wav");
        ASSERT_EQ(sine.samples.size(), square.samples.size());
        // The third harmonic of the 5327 Hz mark lies at 15981 Hz: above the limit of 11025 Hz for
        // the lower rate, below the 22050 Hz for the higher one. So the two files must be the same
        // at 22050 Hz and must differ at 44100 Hz.
        EXPECT_EQ(sine.samples == square.samples, std::string(rate) == "22050");
        auto [low, high] = std::minmax_element(square.samples.begin(), square.samples.end());
        // The added harmonics must not raise the peak, which stays at the default amplitude as it
        // does for the sine.
        EXPECT_NEAR(*high, 0.8 * 32767, 40);
        EXPECT_NEAR(*low, -0.8 * 32767, 40);
    }
}

// ---- progress and warnings ----

TEST_F(tapewav_test, a_rate_too_low_for_the_mark_tone_gets_a_warning)
{
    put_image("x.cas", image_of(generated_records(1, 2)));
    // The two rates lie on either side of the limit: half of 10653 is 5326.5, below the 5327 Hz of
    // the tone, and half of 10654 is 5327.
    program_result low = tapewav({"-r", "10653", "x.cas", "low.wav"});
    EXPECT_EQ(low.exit_code, 0);
    // rfind with position 0 can match only at the very start, so this asks whether standard error
    // begins with the text.
    EXPECT_EQ(low.err.rfind("tapewav: warning: at 10653 Hz the mark tone of 5327 Hz lies above half the rate and "
                            "sounds at another pitch\n",
                            0),
              0u)
        << low.err;
    program_result enough = tapewav({"-r", "10654", "x.cas", "enough.wav"});
    EXPECT_EQ(enough.exit_code, 0);
    EXPECT_EQ(enough.err.find("warning"), std::string::npos) << enough.err;
}

TEST_F(tapewav_test, each_chunk_gets_a_line_and_unknown_ones_a_warning_with_their_offset)
{
    std::vector<tape_record> records = generated_records(2, 3);
    std::vector<image_chunk> with_unknown = image_of(records, "MY GAME");
    // Index 3 comes after FUJI, baud and the first record, so this chunk sits between the two
    // records, and the next one is put at the very end.
    with_unknown.insert(with_unknown.begin() + 3, {"pwm ", 7, bytes(5, 1)});
    // The hex escape ends at z, which is no hex digit, so the type is four bytes long. Its control
    // character must appear as a question mark in the warning.
    with_unknown.push_back({"xy\x01z", 0, {}});
    put_image("odd.cas", with_unknown);
    put_image("plain.cas", image_of(records, "MY GAME"));

    program_result r = tapewav({"odd.cas"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Each chunk has a header of 8 bytes. FUJI with 7 bytes of text, an empty baud chunk and a
    // record of 132 bytes put the first unknown chunk at 163; its own 13 bytes and the second
    // record of 140 put the other at 316.
    std::size_t pwm_at = 8 + 7 + 8 + 8 + 132;
    std::size_t odd_at = pwm_at + 8 + 5 + 8 + 132;
    EXPECT_EQ(r.err, "MY GAME\n"
                     "Setting baudrate to 600 baud.\n"
                     "Leader 250 milliseconds, record of 132 bytes at 600 baud.\n"
                     "tapewav: warning: chunk \"pwm \" at offset " + std::to_string(pwm_at) +
                     " makes no sound, passed over\n"
                     "Leader 250 milliseconds, record of 132 bytes at 600 baud.\n"
                     "tapewav: warning: chunk \"xy?z\" at offset " + std::to_string(odd_at) +
                     " makes no sound, passed over\n"
                     "Wrote odd.wav: 5.0 seconds of tape.\n");
    ASSERT_EQ(tapewav({"plain.cas"}).exit_code, 0);
    // Passing over a chunk must not even leave a pause: the recording is byte for byte that of the
    // image without the unknown chunks.
    EXPECT_TRUE(read_file(dir / "odd.wav") == read_file(dir / "plain.wav"));
}

TEST_F(tapewav_test, a_record_of_one_byte_is_one_byte_in_its_line)
{
    // There is no baud chunk, so the line also shows that 600 baud applies from the start.
    put_image("one.cas", {{"FUJI", 0, {}}, {"data", 100, bytes{0x00}}});
    program_result r = tapewav({"one.cas"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("Leader 100 milliseconds, record of 1 byte at 600 baud.\n"), std::string::npos) << r.err;
}

TEST_F(tapewav_test, a_baud_chunk_without_a_rate_keeps_the_one_before)
{
    std::vector<tape_record> records = generated_records(1, 3);
    std::vector<image_chunk> zero = image_of(records);
    // Goes in behind the first baud chunk. Its offset is 20: 8 + 4 bytes for FUJI with the text
    // TAPE, then 8 for the first baud chunk.
    zero.insert(zero.begin() + 2, {"baud", 0, {}});
    put_image("zero.cas", zero);
    put_image("plain.cas", image_of(records));
    program_result r = tapewav({"zero.cas"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("Setting baudrate to 600 baud.\n"
                         "tapewav: warning: \"baud\" chunk at offset 20 gives no rate, 600 baud kept\n"),
              std::string::npos)
        << r.err;
    ASSERT_EQ(tapewav({"plain.cas"}).exit_code, 0);
    EXPECT_TRUE(read_file(dir / "zero.wav") == read_file(dir / "plain.wav"));
}

TEST_F(tapewav_test, a_cut_image_renders_the_chunks_before_the_cut)
{
    std::vector<tape_record> records = generated_records(2, 3);
    std::string whole = image_bytes(image_of(records));
    put_image("first.cas", image_of({records[0]}));
    // The last chunk takes 140 bytes, 8 of header and 132 of data. The cuts take away its last
    // byte, then all of its data, and then all but 3 bytes of its header.
    for (std::size_t cut : {whole.size() - 1, whole.size() - 132, whole.size() - 137}) {
        SCOPED_TRACE(cut);
        write_file(dir / "cut.cas", whole.substr(0, cut));
        program_result r = tapewav({"cut.cas", "cut.wav"});
        EXPECT_EQ(r.exit_code, 0);
        // The warning gives the offset where the cut chunk begins, which is the same for all three
        // cuts.
        std::size_t second_at = whole.size() - 140;
        EXPECT_NE(r.err.find("tapewav: warning: the image ends inside the chunk at offset " +
                             std::to_string(second_at) + ", which is not rendered\n"),
                  std::string::npos)
            << r.err;
        // The outputs are named here and above because the loop makes them again; from the second
        // round on, an existing default output would be refused.
        ASSERT_EQ(tapewav({"first.cas", "first.wav"}).exit_code, 0);
        EXPECT_TRUE(read_file(dir / "cut.wav") == read_file(dir / "first.wav"));
    }
}

// ---- bad input, nothing lost ----

// tapegrab side1.wav makes side1.cas, whose default output is that recording:
// it is replaced only when named.
TEST_F(tapewav_test, an_existing_default_output_is_kept_unless_named)
{
    put_image("side1.cas", image_of(generated_records(1, 3)));
    write_file(dir / "side1.wav", "the original recording\n");
    program_result r = tapewav({"side1.cas"});
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.err, "tapewav: side1.wav exists, perhaps the recording this image was made from; "
                     "name the output to replace it: tapewav side1.cas side1.wav\n");
    EXPECT_EQ(read_file(dir / "side1.wav"), "the original recording\n");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"side1.cas", "side1.wav"}));

    // Naming the same file on the command line counts as consent, and the old recording is
    // replaced.
    ASSERT_EQ(tapewav({"side1.cas", "side1.wav"}).exit_code, 0);
    EXPECT_EQ(read_file(dir / "side1.wav").substr(0, 4), "RIFF");
}

TEST_F(tapewav_test, what_is_not_a_cassette_image_is_refused)
{
    write_file(dir / "text.cas", "this is not a tape\n");
    write_file(dir / "empty.cas", "");
    write_file(dir / "short.cas", "FUJ");
    write_file(dir / "data_first.cas", image_bytes({{"data", 250, bytes(3, 0x55)}}));
    mkdir((dir / "folder.cas").c_str(), 0777);
    ASSERT_EQ(mkfifo((dir / "fifo.cas").c_str(), 0666), 0);  // no writer: opening it would wait for ever
    std::vector<std::string> made = {"text.cas", "empty.cas", "short.cas", "data_first.cas", "folder.cas", "fifo.cas"};
    for (const std::string& name : made) {
        // The time limit ends a run that hangs on opening the FIFO and so turns the hang into a
        // failed check.
        run_options options = in_dir();
        options.timeout_seconds = 10;
        program_result r = run_program(TAPEWAV_PATH, {name}, options);
        EXPECT_EQ(r.exit_code, 255) << name;
        EXPECT_EQ(r.err, "tapewav: " + name + ": not a cassette image\n");
    }
    program_result missing = tapewav({"missing.cas"});
    // A missing file gets the system's reason and not the message about the format.
    EXPECT_EQ(missing.exit_code, 255);
    EXPECT_EQ(missing.err, "tapewav: cannot open missing.cas: No such file or directory\n");
    expect_entries(made);
}

TEST_F(tapewav_test, an_output_that_cannot_be_made_fails_and_leaves_nothing)
{
    put_image("x.cas", image_of(generated_records(1, 2)));
    write_file(dir / "plain", "a file, not a folder");
    // This directory stands at the default output name of x.cas. The three cases below are a
    // parent that is a plain file, a parent that does not exist, and an output that is itself a
    // directory.
    mkdir((dir / "x.wav").c_str(), 0777);
    struct bad_output {
        const char* name;
        const char* message;
    };
    for (bad_output b :
         {bad_output{"plain/x.wav", "\nCannot create output file plain/x.wav in directory plain: Not a directory\n"},
          bad_output{"none/x.wav", "\nCannot create output file none/x.wav in directory none: No such file or directory\n"},
          bad_output{"x.wav", "\nCannot create output file x.wav: it is a directory, not a regular file.\n"}}) {
        program_result r = tapewav({"x.cas", b.name});
        EXPECT_EQ(r.exit_code, 255) << b.name;
        EXPECT_EQ(r.err, b.message);
    }
    expect_entries({"plain", "x.cas", "x.wav"});
}

TEST_F(tapewav_test, a_full_disk_names_the_file_and_keeps_the_old_one)
{
    put_image("x.cas", image_of(generated_records(3, 2)));
    write_file(dir / "x.wav", "the old recording");
    for (const char* name : {"x.wav", "x.flac"}) {
        SCOPED_TRACE(name);
        run_options limited = in_dir();
        // At 16 bits and 44100 Hz a second takes 88200 bytes, so a WAV reaches the limit after
        // little more than one second of sound, well into the run.
        limited.file_size_limit = 100000;
        program_result r = run_program(TAPEWAV_PATH, {"x.cas", name}, limited);
        EXPECT_EQ(r.exit_code, 255);
        EXPECT_NE(r.err.find(std::string("\nCannot write output file ") + name + ": File too large\n"), std::string::npos)
            << r.err;
    }
    // Checked after both runs: the old x.wav is still whole, and the failed x.flac has left
    // neither itself nor a temporary file.
    EXPECT_EQ(read_file(dir / "x.wav"), "the old recording");
    expect_entries({"x.cas", "x.wav"});
}

TEST_F(tapewav_test, the_image_itself_is_never_overwritten)
{
    std::string image = image_bytes(image_of(generated_records(1, 2)));
    write_file(dir / "tape.wav", image);  // an image under a sound file's name: its own default output
    // A hard link is the same file under a second name, so comparing paths would not notice it.
    // The three runs use the default output, this link and another spelling of the same path.
    ASSERT_EQ(link((dir / "tape.wav").c_str(), (dir / "alias.wav").c_str()), 0);
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"tape.wav"}, {"tape.wav", "alias.wav"}, {"tape.wav", "./tape.wav"}}) {
        program_result r = tapewav(args);
        EXPECT_EQ(r.exit_code, 255) << testing::PrintToString(args);
        EXPECT_NE(r.err.find("is the cassette image itself, not overwritten"), std::string::npos) << r.err;
    }
    // The append form matters: with a plain > the shell would empty the image before the program
    // starts.
    std::string command = std::string("exec '") + TAPEWAV_PATH + "' tape.wav - >> tape.wav";
    program_result appended = run_program("/bin/sh", {"-c", command}, in_dir());
    EXPECT_EQ(appended.exit_code, 255);
    EXPECT_EQ(appended.err, "tapewav: standard output is the cassette image itself, not overwritten\n");
    EXPECT_EQ(read_file(dir / "tape.wav"), image);
    expect_entries({"alias.wav", "tape.wav"});
}

// A stopped run takes its temporary file with it and leaves the old output.
TEST_F(tapewav_test, a_termination_signal_removes_the_temporary_file)
{
    // 40 leaders of 65 seconds make over 43 minutes of tape, enough work for the signal to arrive
    // while the file is still being written.
    std::vector<tape_record> long_leaders(40, tape_record{65000, bytes(10, 0x55)});
    put_image("long.cas", image_of(long_leaders));
    write_file(dir / "long.wav", "the old recording");
    rlimit saved, no_core{0, 0};  // SIGQUIT would leave one in the directory
    getrlimit(RLIMIT_CORE, &saved);
    // The limit is inherited by the children spawned below, and the saved one is put back after
    // the loop.
    setrlimit(RLIMIT_CORE, &no_core);
    for (int sig : {SIGTERM, SIGINT, SIGQUIT, SIGUSR1, SIGALRM}) {
        SCOPED_TRACE(sig);
        std::string image = dir / "long.cas", out = dir / "long.wav";
        // Spawned directly because the test needs the process id while the program is still
        // running. The argument array has to hold char*, hence the cast of the path.
        char* argv[] = {const_cast<char*>(TAPEWAV_PATH), image.data(), out.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        // A shell's background job starts with SIGINT ignored, and tapewav keeps what it inherits.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, sig);
        // Gives the signal its default action in the child even if the test was started with it
        // ignored; otherwise the run would go on and the wait below would last until its normal
        // end.
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, TAPEWAV_PATH, &actions, &attributes, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        // Wait for the temporary file, so that the signal comes mid-run.
        for (int i = 0; i < 2000 && dir.entries().size() < 3; ++i)
            usleep(1000);
        // The image, the old recording and the temporary file. Fewer would mean that the signal is
        // about to be sent before there is anything to clean up.
        EXPECT_EQ(dir.entries().size(), 3u);
        kill(pid, sig);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // The process must die of the signal itself and not exit with a code after cleaning up, so
        // that a calling shell sees the true cause.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        expect_entries({"long.cas", "long.wav"});
        EXPECT_EQ(read_file(dir / "long.wav"), "the old recording");
    }
    setrlimit(RLIMIT_CORE, &saved);
}

// A lasting read error is no end of the image: the run fails, naming the
// image and the reason, and the earlier output stays.
TEST_F(tapewav_test, a_failing_disk_fails_the_run_and_keeps_the_old_output)
{
    SKIP_WITHOUT_STRACE();
    put_image("x.cas", image_of(generated_records(60, 2)));  // far more than one read takes
    write_file(dir / "x.wav", "the old recording");
    // A failure at the first read comes before any chunk is known; at the second, part of the
    // image has been read already. Both must end the same way, without the earlier part being kept
    // as a recording.
    for (int failing_read : {1, 2}) {
        SCOPED_TRACE(failing_read);
        program_result r = run_traced(failing_reads_of(dir / "x.cas", failing_read), TAPEWAV_PATH, {"x.cas", "x.wav"},
                                      in_dir());
        EXPECT_EQ(r.exit_code, 255);
        // The whole of standard error is compared, so the failure has to be reported before any
        // line about a chunk.
        EXPECT_EQ(r.err, "tapewav: cannot read x.cas: Input/output error\n");
        EXPECT_EQ(read_file(dir / "x.wav"), "the old recording");
        expect_entries({"x.cas", "x.wav"});
    }
}

// A description or a name may hold escape sequences; a terminal shows them
// escaped, a file or a pipe gets the bytes.
TEST_F(tapewav_test, control_characters_are_escaped_on_a_terminal)
{
    put_image("x\x1b[1m.cas", {{"FUJI", 0, bytes{'A', 0x1b, '[', '2', 'J', '\n', 'B'}}});
    for (bool terminal : {true, false}) {
        SCOPED_TRACE(terminal);
        run_options options = in_dir();
        options.error_on_terminal = terminal;
        program_result r = run_program(TAPEWAV_PATH, {"x\x1b[1m.cas", "x.wav"}, options);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        // On a terminal the escape byte appears as \033 and the line feed within the text as the
        // two characters \n; the feed at the end is the program's own. Otherwise the bytes pass
        // through unchanged.
        std::string description = terminal ? "A\\033[2J\\nB\n" : "A\x1b[2J\nB\n";
        EXPECT_EQ(r.err.rfind(description, 0), 0u) << r.err;
    }
    program_result missing = run_program(TAPEWAV_PATH, {"gone\x07.cas"}, [&] {
        run_options options = in_dir();
        options.error_on_terminal = true;
        return options;
    }());
    // File names in error messages are escaped too; the bell character 0x07 has a short form and
    // appears as \a.
    EXPECT_EQ(missing.err, "tapewav: cannot open gone\\a.cas: No such file or directory\n");
}

// ---- the command line ----

TEST_F(tapewav_test, help_and_version_print_on_standard_output_and_succeed)
{
    program_result help = tapewav({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out.rfind("Usage: tapewav [OPTION]... IMAGE.cas [OUT]\n", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
    // The short options must print exactly the same text as the long ones.
    EXPECT_EQ(tapewav({"-h"}).out, help.out);
    program_result version = tapewav({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out.rfind("tapewav ", 0), 0u);
    EXPECT_EQ(version.out.back(), '\n');
    EXPECT_EQ(tapewav({"-V"}).out, version.out);
}

TEST_F(tapewav_test, usage_errors_exit_with_two_and_write_nothing)
{
    put_image("x.cas", image_of(generated_records(1, 2)));
    struct usage_case {
        std::vector<std::string> args;
        const char* message;
    };
    // Messages are matched from the start, so some entries give just their first words. 7999 and
    // 192001 lie one step outside the range of rates. An option without its value is tried after
    // the image name, which shows that options are also recognised there. Of the last two names,
    // one has a known form that cannot hold the samples and the other has no known form at all.
    for (const usage_case& c : std::vector<usage_case>{
             {{}, "no cassette image named"},
             {{"x.cas", "a.wav", "b.wav"}, "too many arguments, from 'b.wav' on"},
             {{"-r", "7999", "x.cas"}, "invalid rate '7999': give a whole number from 8000 to 192000"},
             {{"--rate=192001", "x.cas"}, "invalid rate '192001'"},
             {{"-b", "24", "x.cas"}, "invalid bits '24': give 8 or 16"},
             {{"-a", "0", "x.cas"}, "invalid amplitude '0'"},
             {{"--amplitude", "1.5", "x.cas"}, "invalid amplitude '1.5'"},
             {{"--max-leader", "-5", "x.cas"}, "invalid leader cap '-5'"},
             {{"-g", "x", "x.cas"}, "invalid gap 'x'"},
             {{"-q", "x.cas"}, "unknown option '-q'"},
             {{"--loud", "x.cas"}, "unknown option '--loud'"},
             {{"x.cas", "--rate"}, "option '--rate' needs a value"},
             {{"x.cas", "x.oga"}, "x.oga: that form cannot hold 16-bit samples at 44100 Hz"},
             {{"x.cas", "x.sound"}, "cannot tell a sound file form from the name x.sound"},
         }) {
        program_result r = tapewav(c.args);
        // Exit code 2 marks a mistake in the command line, apart from the 255 used when an image
        // or an output file fails.
        EXPECT_EQ(r.exit_code, 2) << testing::PrintToString(c.args);
        EXPECT_EQ(r.err.rfind(std::string("tapewav: ") + c.message, 0), 0u) << testing::PrintToString(c.args) << r.err;
        EXPECT_NE(r.err.find("Try 'tapewav --help' for more information.\n"), std::string::npos) << r.err;
    }
    // One check after all the cases is enough, since a file left by any of them would still be
    // there.
    expect_entries({"x.cas"});
}

}  // namespace
