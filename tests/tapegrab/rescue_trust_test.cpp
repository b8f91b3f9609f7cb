// What tapegrab /r says about the records it brings back, and what it puts
// in the image, held against the tape it was made from: every record once,
// in order, no wrong record listed ok, no junk, nothing lost.
#include "cassette_images.h"
#include "grab_fixture.h"
#include "image_check.h"
#include "other_sounds.h"
#include "rescue_conditions.h"
#include "sound_file_writer.h"

#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <numbers>
#include <random>

namespace {

std::vector<double> read_samples(const std::string& path)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file)
        throw std::runtime_error("cannot read " + path);
    std::vector<double> samples(static_cast<std::size_t>(info.frames * info.channels));
    sf_read_double(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
    return samples;
}

void write_samples(const std::string& path, std::uint32_t rate, std::uint16_t bits, const std::vector<double>& samples)
{
    sound_file_writer writer(path, {rate, 1, bits, false});
    writer.write(samples);
    writer.close();
}

class rescue_trust : public grab_test {
protected:
    // tapegrab /r on base.wav, its image held against the source.
    image_outcome decode(const std::string& base, const std::vector<tape_record>& source,
                         const std::vector<double>& leaders, int expected_exit)
    {
        program_result r = grab({base + ".wav", "/r"});
        EXPECT_EQ(r.exit_code, expected_exit) << r.err.substr(r.err.size() > 3000 ? r.err.size() - 3000 : 0);
        return compare_image(source, leaders, dir / (base + ".cas"), dir / (base + ".hex"));
    }
};

// Tapes rendered by tapewav, then damaged where a real tape is: each record
// exactly once, in order, listed ok, nothing else in the image, each leader
// within 2% of the source's.
struct timeline_case {
    const char* name;
    std::vector<tape_record> (*records)();
    void (*damage)(std::vector<double>& samples, const std::vector<tape_record>& records);
};

void PrintTo(const timeline_case& c, std::ostream* out) { *out << c.name; }

std::vector<tape_record> a_dozen_records()
{
    std::vector<tape_record> records = generated_records(12, 31);
    records.front().leader_ms = 1000;
    return records;
}

std::vector<tape_record> forty_records()
{
    std::vector<tape_record> records = generated_records(40, 32);
    records.front().leader_ms = 1000;
    return records;
}

std::vector<tape_record> a_ten_second_leader_first()
{
    std::vector<tape_record> records = a_dozen_records();
    records.front().leader_ms = 10000;
    return records;
}

void hiss_in_front(std::vector<double>& samples, double dbfs)
{
    std::vector<double> hiss = white_noise(44100, 3, std::pow(10.0, dbfs / 20), 9);
    samples.insert(samples.begin(), hiss.begin(), hiss.end());
}

class one_timeline : public rescue_trust, public ::testing::WithParamInterface<timeline_case> {};

TEST_P(one_timeline, holds_each_record_once_with_its_leader)
{
    const std::vector<tape_record> records = GetParam().records();
    const std::vector<image_chunk> chunks = image_of(records);
    write_file(dir / "image.cas", image_bytes(chunks));
    run_options in_dir;
    in_dir.work_dir = dir.path();
    ASSERT_EQ(run_program(TAPEWAV_PATH, {"image.cas", "clean.wav"}, in_dir).exit_code, 0);
    std::vector<double> samples = read_samples(dir / "clean.wav");
    GetParam().damage(samples, records);
    write_samples(dir / "tape.wav", 44100, 16, samples);

    std::vector<double> leaders;
    for (std::size_t i = 0; i < records.size(); ++i)
        leaders.push_back(measured_leader_ms(records[i].leader_ms, i > 0 ? records[i - 1].bytes : std::vector<std::uint8_t>{}));
    program_result r = grab({"tape.wav", "/r"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    image_outcome o = compare_image(records, leaders, dir / "tape.cas", dir / "tape.hex");
    EXPECT_EQ(o.exact, records.size());
    EXPECT_EQ(o.exact_ok, records.size());
    EXPECT_EQ(o.wrong_ok + o.other + o.duplicates + o.out_of_order, 0u);
    EXPECT_EQ(records_of_image(dir / "tape.cas").size(), records.size());
    EXPECT_LE(o.worst_leader, 0.02);
}

INSTANTIATE_TEST_SUITE_P(
    damage, one_timeline,
    ::testing::Values(
        timeline_case{"hiss_at_minus_45_dBFS_before_the_first_leader", a_dozen_records,
                      [](std::vector<double>& s, const std::vector<tape_record>&) { hiss_in_front(s, -45); }},
        timeline_case{"hiss_at_minus_35_dBFS_before_the_first_leader", a_dozen_records,
                      [](std::vector<double>& s, const std::vector<tape_record>&) { hiss_in_front(s, -35); }},
        timeline_case{"a_click_of_space_tone_inside_a_ten_second_leader", a_ten_second_leader_first,
                      [](std::vector<double>& s, const std::vector<tape_record>&) {
                          // 4 ms of space tone at the tone's level, 5 s into the leader.
                          const std::size_t from = 5 * 44100;
                          for (std::size_t i = 0; i < 176; ++i)
                              s[from + i] = 0.8 * std::sin(2 * std::numbers::pi * space_hz * static_cast<double>(i) / 44100);
                      }},
        timeline_case{"noise_at_30_dB_over_forty_records", forty_records,
                      [](std::vector<double>& s, const std::vector<tape_record>&) {
                          double power = 0;
                          for (double v : s)
                              power += v * v / static_cast<double>(s.size());
                          std::mt19937 random(10);
                          std::normal_distribution<double> noise(0, std::sqrt(power / 1000));
                          for (double& v : s)
                              v += noise(random);
                      }}),
    ::testing::PrintToStringParamName());

// Many records through a condition: a record that comes back wrong is never listed ok.
struct trust_case {
    const char* name;
    tape_options options;
    std::uint32_t seed;
};

void PrintTo(const trust_case& c, std::ostream* out) { *out << c.name; }

class many_records : public rescue_trust, public ::testing::WithParamInterface<trust_case> {};

// The 16-bit recording through both decoders, and the same samples as float,
// which only the rescue decoder reads: neither lists a wrong record ok, and
// the merge brings back no fewer exact records than the rescue decoder alone.
TEST_P(many_records, none_wrong_listed_ok)
{
    tape_options options = GetParam().options;
    options.seed = GetParam().seed;
    std::vector<tape_record> records = generated_records(250, GetParam().seed);
    std::vector<rendered_record> timeline;
    std::vector<double> samples = render_tape_samples(records, options, &timeline).front();
    write_samples(dir / "both.wav", options.rate, 16, samples);
    write_samples(dir / "alone.wav", options.rate, 32, read_samples(dir / "both.wav"));
    std::vector<double> leaders = leaders_ms(timeline, options.rate);

    program_result both_run = grab({"both.wav", "/r"});
    program_result alone_run = grab({"alone.wav", "/r"});
    image_outcome both = compare_image(records, leaders, dir / "both.cas", dir / "both.hex");
    image_outcome alone = compare_image(records, leaders, dir / "alone.cas", dir / "alone.hex");
    EXPECT_EQ(both.wrong_ok, 0u);
    EXPECT_EQ(alone.wrong_ok, 0u);
    EXPECT_GE(both.exact, alone.exact);
    EXPECT_EQ(both.duplicates + both.out_of_order, 0u);
    const int expected_exit = both.exact_ok == records.size() ? 0 : 1;
    EXPECT_EQ(both_run.exit_code, expected_exit);
}

INSTANTIATE_TEST_SUITE_P(
    conditions, many_records,
    ::testing::Values(
        trust_case{"noise_at_13_dB_a", changed(at(44100, 16), [](tape_options& o) { o.damage.snr_db = 13; }), 41},
        trust_case{"noise_at_13_dB_b", changed(at(44100, 16), [](tape_options& o) { o.damage.snr_db = 13; }), 42},
        trust_case{"noise_at_13_dB_c", changed(at(44100, 16), [](tape_options& o) { o.damage.snr_db = 13; }), 43},
        trust_case{"noise_at_13_dB_d", changed(at(44100, 16), [](tape_options& o) { o.damage.snr_db = 13; }), 44},
        trust_case{"two_short_full_dropouts_a_record", changed(at(44100, 16), [](tape_options& o) {
                       o.damage.dropout_ms = 3;
                       o.damage.dropout_every_ms = 1100;
                       o.damage.dropout_level = 0;
                       o.damage.snr_db = 30;
                   }), 45},
        // Faint bits in noise: whether a faded bit's tone or the noise was heard is in doubt.
        trust_case{"dropouts_to_a_tenth_in_noise_at_6_dB", changed(at(44100, 16), [](tape_options& o) {
                       o.amplitude = 0.3;
                       o.damage.dropout_ms = 3;
                       o.damage.dropout_every_ms = 500;
                       o.damage.snr_db = 6;
                   }), 13},
        trust_case{"flutter_of_5_percent_at_12_Hz_in_noise_at_6_dB", changed(at(44100, 16), [](tape_options& o) {
                       o.flutter = {0.05, 12};
                       o.damage.snr_db = 6;
                   }), 11},
        trust_case{"a_steady_tone_between_the_tones_at_the_signals_level", changed(at(44100, 16), [](tape_options& o) {
                       o.damage.tone = o.amplitude;
                       o.damage.tone_hz = 4700;
                   }), 46},
        trust_case{"a_steady_tone_above_the_tones_at_the_signals_level", changed(at(44100, 16), [](tape_options& o) {
                       o.damage.tone = o.amplitude;
                       o.damage.tone_hz = 6000;
                   }), 47},
        trust_case{"wow_of_10_percent_at_half_a_hertz", changed(at(44100, 16), [](tape_options& o) { o.wow = {0.10, 0.5}; }), 48},
        trust_case{"wow_of_6_percent_at_2_Hz", changed(at(44100, 16), [](tape_options& o) { o.wow = {0.06, 2}; }), 49}),
    ::testing::PrintToStringParamName());

// Not over-cautious: where the rescue decoder reads nearly every record, at
// least 99% of the records that come out exact are listed ok.
class hard_but_readable : public rescue_trust, public ::testing::WithParamInterface<trust_case> {};

TEST_P(hard_but_readable, lists_the_exact_records_ok)
{
    tape_options options = GetParam().options;
    std::vector<tape_record> records = test_records(100, GetParam().seed);
    std::vector<rendered_record> timeline;
    write_tape_wav(dir / "tape.wav", records, options, &timeline);
    program_result r = grab({"tape.wav", "/r"});
    image_outcome o = compare_image(records, leaders_ms(timeline, options.rate), dir / "tape.cas", dir / "tape.hex");
    EXPECT_GE(o.exact, 95u);
    EXPECT_GE(o.exact_ok * 100, o.exact * 99) << o.exact_ok << " of " << o.exact;
    EXPECT_EQ(o.wrong_ok, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    conditions, hard_but_readable,
    ::testing::Values(
        trust_case{"white_noise_8_dB", changed(at(44100, 16), [](tape_options& o) { o.damage.snr_db = 8; }), 51},
        trust_case{"wow_3_percent_and_flutter", changed(at(44100, 16), [](tape_options& o) {
                       o.wow = {0.03, 0.5};
                       o.flutter = {0.005, 12};
                   }), 52},
        trust_case{"white_noise_5_dB_at_22050", changed(at(22050, 16), [](tape_options& o) { o.damage.snr_db = 5; }), 53},
        trust_case{"dropouts_of_3_ms_twice_a_second", changed(at(44100, 16), [](tape_options& o) {
                       o.damage.dropout_ms = 3;
                       o.damage.dropout_every_ms = 500;
                   }), 54}),
    ::testing::PrintToStringParamName());

// The rescue benchmark's kind of tape: a sine clipped at an 80th of its peak and
// raised to full scale, square waves that the default decode reads only in part.
TEST_F(rescue_trust, reads_a_hard_clipped_tape_whole_with_nothing_else)
{
    tape_options options = at(44100, 16);
    options.damage.clip = 0.0125;
    options.damage.gain = 100;
    std::vector<tape_record> records = generated_records(100, 62);
    std::vector<rendered_record> timeline;
    write_tape_wav(dir / "tape.wav", records, options, &timeline);
    image_outcome o = decode("tape", records, leaders_ms(timeline, options.rate), 0);
    EXPECT_EQ(o.exact_ok, records.size());
    EXPECT_EQ(o.other + o.wrong_ok + o.duplicates + o.out_of_order, 0u);
}

// Sounds that hold no tape: no record and no data chunk, however long.
class no_tape : public rescue_trust, public ::testing::WithParamInterface<int> {};

TEST_P(no_tape, gives_no_record_in_ten_minutes)
{
    const bool music = GetParam() == 0;
    write_samples(dir / "sound.wav", 44100, 16, music ? synthetic_music(44100, 600, 11) : white_noise(44100, 600, 0.1, 12));
    program_result r = grab({"sound.wav", "/r"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(records_of_image(dir / "sound.cas").empty());
    EXPECT_EQ(lines_of(read_file(dir / "sound.hex")).size(), 1u);
    const std::string summary = r.err.substr(r.err.rfind(done_line) + done_line.size());
    EXPECT_TRUE(summary.starts_with("No record found: check that this is a recording of an Atari tape, loud enough and "
                                    "not distorted."))
        << summary;
}

INSTANTIATE_TEST_SUITE_P(sounds, no_tape, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param == 0 ? "music" : "white_noise"; });

// Recordings that are broken in ways a tool meets: what can be read is read.
TEST_F(rescue_trust, reads_a_float_recording_through_samples_that_are_no_numbers)
{
    std::vector<tape_record> records = test_records(4, 61);
    std::vector<rendered_record> timeline;
    std::vector<double> samples = render_tape_samples(records, at(44100, 32), &timeline).front();
    std::vector<float> frames(samples.begin(), samples.end());
    // In a leader, between records and inside a record's bytes: each reads as silence, or as a click.
    frames[100] = std::numeric_limits<float>::quiet_NaN();
    frames[timeline[1].start_sample - 5000] = std::numeric_limits<float>::infinity();
    frames[timeline[2].start_sample - 3000] = -std::numeric_limits<float>::infinity();
    frames[timeline[2].start_sample - 2999] = 1e30f;
    frames[timeline[3].start_sample + 20000] = std::numeric_limits<float>::quiet_NaN();
    write_mono_sound(dir / "tape.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, frames);

    image_outcome o = decode("tape", records, leaders_ms(timeline, 44100), 0);
    EXPECT_EQ(o.exact_ok, records.size());
    EXPECT_EQ(o.other + o.wrong_ok, 0u);
}

}  // namespace
