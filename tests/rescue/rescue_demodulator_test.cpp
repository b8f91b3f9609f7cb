#include "record_verdict.h"
#include "rescue_conditions.h"
#include "run_program.h"
#include "tape_signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace {

class every_record_exact : public ::testing::TestWithParam<condition> {
protected:
    temp_dir dir;
};

// Recorded to a file, read back and decoded: every record exact, verified,
// found where it lies on the tape, with its leader measured.
TEST_P(every_record_exact, in_a_recording_made_so)
{
    const tape_options& options = GetParam().options;
    std::vector<tape_record> records = test_records(10, 3);
    std::vector<rendered_record> timeline;
    write_tape_wav(dir / "tape.wav", records, options, &timeline);
    std::vector<rescued_record> found = rescue_file(dir / "tape.wav");

    ASSERT_EQ(found.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_TRUE(verified(found[i].bytes, found[i].doubt)) << "record " << i;
        EXPECT_EQ(found[i].bytes, records[i].bytes) << "record " << i;
        double expected_ms = 1000.0 * static_cast<double>(timeline[i].mark_before) / options.rate;
        EXPECT_NEAR(found[i].leader_ms, expected_ms, 4.0) << "record " << i;
        EXPECT_NEAR(found[i].seconds, static_cast<double>(timeline[i].start_sample) / options.rate, 0.0005)
            << "record " << i;
        EXPECT_EQ(found[i].position, std::llround(found[i].seconds * options.rate)) << "record " << i;
        double bit_samples = options.rate / (nominal_baud * options.speed * options.baud_scale);
        EXPECT_NEAR(static_cast<double>(found[i].end - found[i].position),
                    static_cast<double>(records[i].bytes.size()) * 10 * bit_samples, bit_samples / 2)
            << "record " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(conditions, every_record_exact, ::testing::ValuesIn(exact_conditions()),
                         ::testing::PrintToStringParamName());

// How many of the records come back exact, verified or not.
std::size_t exact_records(const std::vector<tape_record>& records, const std::vector<rescued_record>& found)
{
    std::size_t exact = 0;
    for (const tape_record& record : records)
        for (const rescued_record& f : found)
            if (f.bytes == record.bytes) {
                ++exact;
                break;
            }
    return exact;
}

// Every verified record is one that is on the tape.
void expect_none_wrong_verified(const std::vector<tape_record>& records, const std::vector<rescued_record>& found)
{
    for (const rescued_record& f : found) {
        if (!verified(f.bytes, f.doubt))
            continue;
        bool on_tape = false;
        for (const tape_record& record : records)
            on_tape = on_tape || record.bytes == f.bytes;
        EXPECT_TRUE(on_tape) << "a verified record at " << f.seconds << " s is not on the tape";
    }
}

struct hard_condition {
    const char* name;
    tape_options options;
    std::size_t at_least;  // exact records of 100
};

void PrintTo(const hard_condition& c, std::ostream* out) { *out << c.name; }

class most_records_exact : public ::testing::TestWithParam<hard_condition> {};

TEST_P(most_records_exact, and_none_wrong_verified)
{
    std::vector<tape_record> records = test_records(100, 5);
    std::vector<rescued_record> found = demodulate(render_signal(records, GetParam().options));
    EXPECT_GE(exact_records(records, found), GetParam().at_least);
    expect_none_wrong_verified(records, found);
}

INSTANTIATE_TEST_SUITE_P(
    conditions, most_records_exact,
    ::testing::Values(hard_condition{"white_noise_8_dB", changed(at(44100, 16), [](tape_options& o) {
                                         o.damage.snr_db = 8;
                                     }), 99},
                      hard_condition{"wow_3_percent_and_flutter", changed(at(44100, 16), [](tape_options& o) {
                                         o.wow = {0.03, 0.5};
                                         o.flutter = {0.005, 12};
                                     }), 99},
                      hard_condition{"white_noise_5_dB_at_22050", changed(at(22050, 16), [](tape_options& o) {
                                         o.damage.snr_db = 5;
                                     }), 95},
                      hard_condition{"dropouts_of_3_ms_twice_a_second", changed(at(44100, 16), [](tape_options& o) {
                                         o.damage.dropout_ms = 3;
                                         o.damage.dropout_every_ms = 500;
                                     }), 98},
                      // Where the timing slips inside a byte now and then. On this noise one
                      // record's slipped byte holds errors that its checksum cannot see: it was
                      // verified while the bits of such a byte still counted as heard.
                      hard_condition{"flutter_3_percent_at_6_Hz_in_3_dB", changed(at(44100, 16), [](tape_options& o) {
                                         o.flutter = {0.03, 6};
                                         o.damage.snr_db = 3;
                                         o.seed = 13;
                                     }), 80},
                      hard_condition{"flutter_2_percent_at_12_Hz_in_3_dB", changed(at(44100, 16), [](tape_options& o) {
                                         o.flutter = {0.02, 12};
                                         o.damage.snr_db = 3;
                                     }), 95}),
    ::testing::PrintToStringParamName());

class pure_noise : public ::testing::TestWithParam<double> {};

TEST_P(pure_noise, sounds_like_no_tape_in_ten_minutes)
{
    tape_signal signal;
    signal.rate = 22050;
    std::mt19937 random(static_cast<std::uint32_t>(GetParam() * 1000));
    std::normal_distribution<float> gauss(0, static_cast<float>(GetParam()));
    signal.samples.resize(600 * signal.rate);
    for (float& s : signal.samples)
        s = std::clamp(gauss(random), -1.0f, 1.0f);
    for (const rescued_record& f : demodulate(signal))
        EXPECT_FALSE(f.sounds_like_tape || verified(f.bytes, f.doubt)) << "at " << f.seconds << " s";
}

INSTANTIATE_TEST_SUITE_P(levels, pure_noise, ::testing::Values(0.001, 0.05, 0.5));

struct ending_case {
    const char* name;
    tape_options options;
    double tail_snr_db;  // noise over the whole tape and the silence after it, in dB; 0 for none
};

void PrintTo(const ending_case& c, std::ostream* out) { *out << c.name; }

class tape_ending_in_silence : public ::testing::TestWithParam<ending_case> {};

// The last stop bit followed at once by silence (or by the tape's hiss alone), as
// tapewav ends a tape: the last record ends there, no byte read from what follows.
TEST_P(tape_ending_in_silence, ends_the_last_record_with_its_last_stop_bit)
{
    tape_options options = GetParam().options;
    options.trailer_ms = 0;
    std::vector<tape_record> records = test_records(3, 12);
    tape_signal signal = render_signal(records, options);
    signal.samples.resize(signal.samples.size() + signal.rate / 10, 0.0f);
    if (GetParam().tail_snr_db > 0) {
        std::mt19937 random(4);
        const double tone_rms = options.amplitude / std::sqrt(2.0);
        std::normal_distribution<float> gauss(0, static_cast<float>(tone_rms / std::pow(10.0, GetParam().tail_snr_db / 20)));
        for (float& s : signal.samples)
            s = std::clamp(s + gauss(random), -1.0f, 1.0f);
    }
    std::vector<rescued_record> found = demodulate(signal);

    ASSERT_EQ(found.size(), records.size());
    const double bit_samples = options.rate / (nominal_baud * options.speed * options.baud_scale);
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_TRUE(verified(found[i].bytes, found[i].doubt)) << "record " << i;
        EXPECT_EQ(found[i].bytes, records[i].bytes) << "record " << i;
        EXPECT_NEAR(static_cast<double>(found[i].end - found[i].position),
                    static_cast<double>(records[i].bytes.size()) * 10 * bit_samples, bit_samples / 2)
            << "record " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    endings, tape_ending_in_silence,
    ::testing::Values(ending_case{"sine_at_22050", at(22050, 16), 0}, ending_case{"sine_at_48000", at(48000, 16), 0},
                      ending_case{"sine_at_96000", at(96000, 16), 0},
                      ending_case{"square_at_32000", changed(at(32000, 16), [](tape_options& o) { o.wave = waveform::square; }), 0},
                      ending_case{"square_at_44100", changed(at(44100, 16), [](tape_options& o) { o.wave = waveform::square; }), 0},
                      ending_case{"hiss_at_20_dB", at(44100, 16), 20}, ending_case{"hiss_at_8_dB", at(44100, 16), 8}),
    ::testing::PrintToStringParamName());

class silence_before_a_leader : public ::testing::TestWithParam<int> {};

// A record, a silence shorter than a byte (holding a sound card's faint noise),
// then the next leader: the first record ends with its last stop bit, no byte
// made of the silence and the leader's mark.
TEST_P(silence_before_a_leader, ends_the_record_before_it)
{
    tape_options options = at(48000, 16);
    options.trailer_ms = 0;
    std::vector<tape_record> records = test_records(3, 13);
    tape_signal signal = render_signal({records[0]}, options);
    signal.samples.resize(signal.samples.size() + static_cast<std::size_t>(GetParam()) * signal.rate / 1000, 0.0f);
    tape_signal rest = render_signal({records[1], records[2]}, options);
    signal.samples.insert(signal.samples.end(), rest.samples.begin(), rest.samples.end());
    signal.samples.resize(signal.samples.size() + signal.rate / 10, 0.0f);  // the tape ends in silence
    std::mt19937 random(5);
    std::normal_distribution<float> faint(0, 3e-5f);  // about one step of 16 bits
    for (float& s : signal.samples)
        s += faint(random);
    std::vector<rescued_record> found = demodulate(signal);

    ASSERT_EQ(found.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_TRUE(verified(found[i].bytes, found[i].doubt)) << "record " << i;
        EXPECT_EQ(found[i].bytes, records[i].bytes) << "record " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(gaps, silence_before_a_leader, ::testing::Values(2, 5, 8, 12, 15),
                         [](const auto& info) { return std::to_string(info.param) + "_ms"; });

// A click of space tone inside a long leader: the leader runs on across it,
// and what the click reads as sounds like no tape.
TEST(leaders, run_on_across_a_click)
{
    std::vector<tape_record> records = test_records(3, 16);
    records[1].leader_ms = 10000;
    tape_signal signal = render_signal(records, tape_options{});
    const std::uint64_t click = signal.timeline[1].start_sample - 5 * signal.rate;
    for (std::uint64_t i = 0; i < 4 * signal.rate / 1000; ++i)
        signal.samples[click + i] =
            static_cast<float>(0.8 * std::sin(2 * std::numbers::pi * space_hz * static_cast<double>(i) / signal.rate));
    std::vector<rescued_record> tape;
    for (rescued_record& f : demodulate(signal))
        if (f.sounds_like_tape)
            tape.push_back(std::move(f));
    ASSERT_EQ(tape.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(tape[i].bytes, records[i].bytes) << i;
        EXPECT_TRUE(verified(tape[i].bytes, tape[i].doubt)) << i;
        const double on_tape_ms = 1000.0 * static_cast<double>(signal.timeline[i].mark_before) / signal.rate;
        EXPECT_NEAR(tape[i].leader_ms, on_tape_ms, 4.0) << i;
    }
}

TEST(verdicts, a_record_changed_after_its_checksum_is_not_verified_and_the_others_are)
{
    std::vector<tape_record> records = test_records(5, 9);
    records[2].bytes[40] ^= 0x10;
    std::vector<rescued_record> found = demodulate(render_signal(records, tape_options{}));
    ASSERT_EQ(found.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(found[i].bytes, records[i].bytes) << "record " << i;
        EXPECT_EQ(verified(found[i].bytes, found[i].doubt), i != 2) << "record " << i;
    }
}

// A record ends at a gap: a leader (mark longer than any run of it in data), the
// tape's silence, or the sync bytes of the next record after a short leader. After
// a few bits of mark, bytes that are no record's sync may be more of the record, read
// short where its timing was lost: it is not verified however its checksum holds.
TEST(verdicts, a_record_is_verified_only_where_a_gap_or_the_next_record_follows_it)
{
    std::vector<std::uint8_t> burst;
    for (int i = 0; i < 40; ++i)
        burst.push_back(static_cast<std::uint8_t>(0x3C + 11 * i));
    struct follower {
        const char* what;
        tape_record next;
        bool verified;
    };
    const std::vector<follower> followers{
        {"a record after 5 ms of leader", test_records(1, 13).front(), true},
        {"bytes without sync bytes after 5 ms of mark", {0, burst}, false},
        {"bytes without sync bytes after 50 ms of mark", {0, burst}, true},
    };
    for (std::size_t f = 0; f < followers.size(); ++f) {
        std::vector<tape_record> records = test_records(1, 12);
        records.push_back(followers[f].next);
        records[1].leader_ms = f == 2 ? 50 : 5;
        std::vector<rescued_record> found = demodulate(render_signal(records, tape_options{}));
        ASSERT_FALSE(found.empty()) << followers[f].what;
        EXPECT_EQ(found[0].bytes, records[0].bytes) << followers[f].what;
        EXPECT_EQ(verified(found[0].bytes, found[0].doubt), followers[f].verified) << followers[f].what;
    }
}

// Bytes without the sync bytes are no record, though their checksum holds: the
// stretch (long enough not to be a blip) is kept as the tones it holds, its first
// space at the first start bit.
TEST(verdicts, bytes_without_the_sync_bytes_are_a_stretch_of_tones_not_a_record)
{
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < 40; ++i)
        bytes.push_back(static_cast<std::uint8_t>(0x12 + 7 * i));
    bytes.push_back(tape_checksum(bytes));
    std::vector<tape_record> records{{500, bytes}};
    tape_signal signal = render_signal(records, tape_options{});
    rescue_demodulator demodulator(signal.rate, signal.rate);
    std::vector<rescued_record> found;
    demodulator.push(signal.samples, found);
    demodulator.finish(found);
    EXPECT_TRUE(found.empty());
    std::vector<two_tone_stretch> stretches = demodulator.take_stretches();
    ASSERT_EQ(stretches.size(), 1u);
    auto space = std::find_if(stretches[0].runs.begin(), stretches[0].runs.end(), [](const tone_edge& e) { return !e.mark; });
    ASSERT_NE(space, stretches[0].runs.end());
    EXPECT_NEAR(static_cast<double>(space->sample), static_cast<double>(signal.timeline[0].start_sample), 0.0005 * signal.rate);
}

// The gap after a record is judged on all of it, however the samples come in
// blocks: with short leaders, each record is verified at every block size.
TEST(object_state, a_records_verdict_waits_for_the_gap_after_it)
{
    std::vector<tape_record> records = test_records(12, 15);
    for (tape_record& r : records)
        r.leader_ms = 17;
    records.front().leader_ms = 500;
    const tape_signal signal = render_signal(records, tape_options{});
    for (std::size_t block : {61, 500, 997, 4096}) {
        std::vector<rescued_record> found = demodulate(signal, block);
        ASSERT_EQ(found.size(), records.size()) << "blocks of " << block;
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(found[i].bytes, records[i].bytes) << "record " << i << ", blocks of " << block;
            EXPECT_TRUE(verified(found[i].bytes, found[i].doubt)) << "record " << i << ", blocks of " << block;
        }
    }
}

TEST(object_state, block_sizes_and_a_second_demodulator_side_by_side_change_nothing)
{
    std::vector<tape_record> first = test_records(3, 10);
    std::vector<tape_record> second = test_records(4, 11);
    tape_signal a = render_signal(first, tape_options{});
    tape_signal b = render_signal(second, at(22050, 8));
    std::vector<rescued_record> alone = demodulate(a);

    rescue_demodulator one(a.rate, a.rate), other(b.rate, b.rate);
    std::vector<rescued_record> found_one, found_other;
    for (std::size_t i = 0; i < std::max(a.samples.size(), b.samples.size()); i += 997) {
        if (i < a.samples.size())
            one.push(std::span(a.samples).subspan(i, std::min<std::size_t>(997, a.samples.size() - i)), found_one);
        if (i < b.samples.size())
            other.push(std::span(b.samples).subspan(i, std::min<std::size_t>(997, b.samples.size() - i)), found_other);
    }
    one.finish(found_one);
    other.finish(found_other);

    ASSERT_EQ(found_one.size(), alone.size());
    for (std::size_t i = 0; i < alone.size(); ++i) {
        EXPECT_EQ(found_one[i].bytes, alone[i].bytes);
        EXPECT_EQ(found_one[i].position, alone[i].position);
        EXPECT_EQ(found_one[i].leader_ms, alone[i].leader_ms);
    }
    ASSERT_EQ(found_other.size(), second.size());
    for (std::size_t i = 0; i < second.size(); ++i)
        EXPECT_EQ(found_other[i].bytes, second[i].bytes);
}

}  // namespace
