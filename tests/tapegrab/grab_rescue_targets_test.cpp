// tapegrab /r at the hard points of rescue mode, as round trips through the
// built program: a hundred short records a case (a few seeds across the cases),
// each case with damage that the test synthesiser adds; most records exact and
// called ok, and not one record called ok that is not on the tape.
#include "cas_image.h"
#include "grab_fixture.h"
#include "rescue_conditions.h"

#include <random>
#include <set>

namespace {

using bytes = std::vector<std::uint8_t>;

// Records of 20 bytes (sync bytes, control byte, 16 data bytes, checksum) keep
// a hundred of them to some 40 seconds of tape.
std::vector<tape_record> short_records(std::uint32_t count, std::uint32_t seed, std::uint32_t leader_ms)
{
    std::mt19937 random(seed);
    std::vector<tape_record> records;
    for (std::uint32_t i = 0; i < count; ++i) {
        bytes b{0x55, 0x55, 0xFC};
        for (int k = 0; k < 16; ++k)
            b.push_back(static_cast<std::uint8_t>(random() & 0xFF));
        b.push_back(tape_checksum(b));
        records.push_back({i == 0 ? 1000 : leader_ms, b});
    }
    return records;
}

struct target {
    const char* name;
    tape_options options;
    std::uint32_t leader_ms;
    std::size_t at_least;  // records exact and ok, of 100
};

void PrintTo(const target& t, std::ostream* out) { *out << t.name; }

class rescue_targets : public grab_test, public ::testing::WithParamInterface<target> {};

TEST_P(rescue_targets, read_nearly_every_record_and_call_no_wrong_one_ok)
{
    const target& t = GetParam();
    std::vector<tape_record> records = short_records(100, t.options.seed, t.leader_ms);
    write_tape_wav(dir / "tape.wav", records, t.options);
    program_result r = grab({"tape.wav", "/r"});
    ASSERT_LE(r.exit_code, 1) << r.err;

    // Kept as strings: the comparison of byte vectors trips a false warning of GCC 12.
    auto key = [](const bytes& b) { return std::string(b.begin(), b.end()); };
    std::set<std::string> on_tape;
    for (const tape_record& record : records)
        on_tape.insert(key(record.bytes));
    std::vector<tape_record> image = records_of_image(dir / "tape.cas");
    std::vector<std::string> listing = lines_of(read_file(dir / "tape.hex"));
    ASSERT_EQ(listing.size(), image.size() + 1);
    std::set<std::string> exact;
    for (std::size_t i = 0; i < image.size(); ++i) {
        if (!listing[i + 1].ends_with(" ok"))
            continue;
        EXPECT_TRUE(on_tape.count(key(image[i].bytes))) << "record " << i << " is called ok but is not on the tape";
        if (on_tape.count(key(image[i].bytes)))
            exact.insert(key(image[i].bytes));
    }
    EXPECT_GE(exact.size(), t.at_least) << r.err;
    // A record whose checksum set a faint bit says so right after its own line, which calls it ok.
    std::vector<std::string> err = lines_of(r.err);
    for (std::size_t i = 0; i < err.size(); ++i) {
        if (err[i].starts_with("Its checksum set ")) {
            EXPECT_TRUE(i > 0 && err[i - 1].ends_with(" bytes, ok.")) << err[i];
        }
    }
    // Nothing added: no more records in the image than on the tape.
    EXPECT_LE(image.size(), records.size());
}

// Float samples, which only the rescue decoder reads: what comes out is its alone.
tape_options with(std::uint32_t rate, std::uint32_t seed, void (*change)(tape_options&))
{
    tape_options o = at(rate, 32);
    o.seed = seed;
    change(o);
    return o;
}

INSTANTIATE_TEST_SUITE_P(
    points, rescue_targets,
    ::testing::Values(
        target{"white_noise_minus_2_dB_at_44100", with(44100, 21, [](tape_options& o) {
                   o.amplitude = 0.2;
                   o.damage.snr_db = -2;
               }), 250, 97},
        target{"white_noise_1_dB_at_22050", with(22050, 22, [](tape_options& o) {
                   o.amplitude = 0.2;
                   o.damage.snr_db = 1;
               }), 250, 97},
        target{"white_noise_2_dB_at_44100", with(44100, 35, [](tape_options& o) {
                   o.amplitude = 0.2;
                   o.damage.snr_db = 2;
               }), 250, 99},
        target{"a_tone_at_2500_Hz_as_loud_as_the_signal", with(44100, 23, [](tape_options& o) {
                   o.amplitude = 0.45;
                   o.damage.tone_hz = 2500;
                   o.damage.tone = o.amplitude;
               }), 250, 99},
        target{"a_tone_at_4600_Hz_between_the_tones", with(44100, 24, [](tape_options& o) {
                   o.amplitude = 0.45;
                   o.damage.tone_hz = 4600;
                   o.damage.tone = o.amplitude;
               }), 250, 99},
        target{"a_tone_at_5700_Hz_beside_the_mark", with(48000, 25, [](tape_options& o) {
                   o.amplitude = 0.45;
                   o.damage.tone_hz = 5700;
                   o.damage.tone = o.amplitude;
               }), 250, 99},
        target{"a_tone_at_7500_Hz", with(44100, 26, [](tape_options& o) {
                   o.amplitude = 0.45;
                   o.damage.tone_hz = 7500;
                   o.damage.tone = o.amplitude;
               }), 250, 99},
        target{"leaders_of_5_ms", with(44100, 27, [](tape_options&) {}), 5, 99},
        target{"records_back_to_back", with(44100, 28, [](tape_options&) {}), 0, 99},
        target{"speed_0_70", with(44100, 29, [](tape_options& o) { o.speed = 0.70; }), 250, 99},
        target{"speed_1_30", with(48000, 30, [](tape_options& o) { o.speed = 1.30; }), 250, 99},
        target{"stereo_0_dB_each_channel_200_us_apart", with(44100, 31, [](tape_options& o) {
                   o.channels = 2;
                   o.second_channel_delay_us = 200;
                   o.amplitude = 0.3;
                   o.damage.snr_db = 0;
               }), 250, 97},
        target{"wow_of_4_percent_at_4_Hz", with(44100, 32, [](tape_options& o) { o.wow = {0.04, 4}; }), 250, 95},
        target{"flutter_of_5_percent_at_12_Hz", with(44100, 33, [](tape_options& o) { o.flutter = {0.05, 12}; }), 250, 95},
        target{"clicks_twice_a_second", with(44100, 34, [](tape_options& o) {
                   o.damage.click_level = 0.5;
                   o.damage.click_every_ms = 500;
               }), 250, 99}),
    ::testing::PrintToStringParamName());

}  // namespace
