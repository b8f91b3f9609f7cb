// The tape synthesiser that the decoder's tests stand on: checksums, record
// layout, timing, tones, WAV headers, and the tapesynth program.
#include "tape_synth.h"
#include "wav_writer.h"

#include "cas_image.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

// Little-endian: the bytes 44 AC give 0xAC44, or 44100. The casts to an unsigned byte come first
// because a plain char of 0x80 or more may be negative, and its sign would spread over the upper
// bits.
std::uint32_t u16_at(const std::string& s, std::size_t at)
{
    return static_cast<std::uint8_t>(s[at]) | static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at + 1])) << 8;
}

std::uint32_t u32_at(const std::string& s, std::size_t at)
{
    return u16_at(s, at) | u16_at(s, at + 2) << 16;
}

// The samples of a file made by the synthesiser, scaled to -1 .. 1.
std::vector<double> samples_of(const std::string& wav)
{
    // Offsets 34 and 40 are the sample width and the data length in a plain 44-byte WAV header.
    // The length leaves out the fill byte after odd data, so that byte is not taken for a sample.
    std::uint32_t bits = u16_at(wav, 34);
    std::uint32_t length = u32_at(wav, 40);
    std::vector<double> out;
    for (std::size_t at = wav_header_size; at < wav_header_size + length; at += bits / 8) {
        // 8-bit WAV samples are unsigned around 128, so 255 gives 1 and 1 gives -1; 16-bit ones
        // are signed.
        if (bits == 8)
            out.push_back((static_cast<std::uint8_t>(wav[at]) - 128) / 127.0);
        else
            out.push_back(static_cast<std::int16_t>(u16_at(wav, at)) / 32767.0);
    }
    return out;
}

// Tone frequency over samples [from, to), from the first to the last rising
// zero crossing, each placed between its two samples by interpolation.
double frequency_of(const std::vector<double>& s, std::uint64_t from, std::uint64_t to, std::uint32_t rate)
{
    double first = -1, last = -1;
    int crossings = 0;
    for (std::uint64_t i = from + 1; i < to; ++i) {
        if (s[i - 1] < 0 && s[i] >= 0) {
            // With -0.25 before and 0.75 after, the crossing lies 0.25 of a sample past i - 1.
            double at = static_cast<double>(i - 1) + s[i - 1] / (s[i - 1] - s[i]);
            if (crossings++ == 0)
                first = at;
            last = at;
        }
    }
    // A run of n crossings spans n - 1 periods: 11 crossings over 100 samples at 44100 Hz give 10
    // * 44100 / 100 = 4410 Hz. Fewer than two give 0, which fails a frequency check instead of
    // dividing by zero.
    return crossings < 2 ? 0 : (crossings - 1) * rate / (last - first);
}

// A speed as a fraction, so the expected timing is worked out exactly.
struct tape_speed {
    std::uint64_t num, den;
    double value() const { return static_cast<double>(num) / den; }
};

// The first sample at or after ms milliseconds plus bit_count bits of tape.
std::uint64_t sample_after(std::uint64_t ms, std::uint64_t bit_count, std::uint32_t rate, tape_speed speed)
{
    // In units of 1/600000 second a millisecond is 600 and a bit at 600 baud is 1000, so both add
    // up without rounding. A slower tape takes longer, hence the speed's denominator on top.
    std::uint64_t scaled = (ms * 600 + bit_count * 1000) * rate * speed.den;  // seconds * 600000 * rate
    std::uint64_t unit = 600000 * speed.num;
    // Rounds up, and only once: one bit at 44100 Hz and speed 1 is 73.5 samples and gives 74,
    // while two bits give exactly 147.
    return (scaled + unit - 1) / unit;
}

// Stop bit plus the 1 bits that end a byte (most significant first on tape).
unsigned trailing_mark_bits(std::uint8_t last)
{
    // Counts down from bit 7, next to the stop bit, to the first 0: 0xFF gives 9, 0xC0 gives 3,
    // and 0x7F gives 1 despite its seven lower 1 bits.
    unsigned n = 1;
    for (int bit = 7; bit >= 0 && (last >> bit & 1); --bit)
        ++n;
    return n;
}

// Test names and failure messages such as 22050Hz_8bit_speed88.
std::string format_name(std::uint32_t rate, std::uint16_t bits, double speed)
{
    std::string name = std::to_string(rate) + "Hz";
    if (bits != 0)
        name += "_" + std::to_string(bits) + "bit";
    // The speed is given in whole percent because a test name may not hold a decimal point;
    // rounding keeps 0.88 at 88 whatever the product's last binary digits are.
    return name + "_speed" + std::to_string(std::lround(speed * 100));
}

TEST(StandardRecord, IsSyncControlPaddedDataAndChecksum)
{
    bytes data{'H', 'I', 0xFF};
    bytes record = standard_record(0xFA, data);
    // Two sync bytes, the control byte, 128 data bytes and the checksum make 132, however short
    // the data.
    ASSERT_EQ(record.size(), 132u);
    EXPECT_EQ(bytes(record.begin(), record.begin() + 6), (bytes{0x55, 0x55, 0xFA, 'H', 'I', 0xFF}));
    EXPECT_TRUE(std::all_of(record.begin() + 6, record.end() - 1, [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(record.back(), tape_checksum(bytes(record.begin(), record.end() - 1)));
    // The checksum adds each carry back in: the bytes sum to 820, which is three carries of 256
    // and 52 left over, so 52 + 3 = 55, the same as 820 - 3 * 255.
    EXPECT_EQ(record.back(), 0x55 + 0x55 + 0xFA + 'H' + 'I' + 0xFF - 3 * 0xFF);

    EXPECT_EQ(standard_record(0xFE, bytes(128, 0x11)).size(), 132u);
    // 128 data bytes fill a record exactly; one more is refused, not cut off.
    EXPECT_THROW(standard_record(0xFC, bytes(129, 0)), std::invalid_argument);
}

TEST(GeneratedRecords, AreFullRecordsEndingInEndOfFile)
{
    std::vector<tape_record> records = generated_records(3, 9);
    ASSERT_EQ(records.size(), 3u);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const bytes& r = records[i].bytes;
        EXPECT_EQ(records[i].leader_ms, 250u);
        ASSERT_EQ(r.size(), 132u);
        // Only the last record carries the end-of-file control byte 0xFE; those before it are full
        // data records, 0xFC.
        EXPECT_EQ(r[2], i == 2 ? 0xFE : 0xFC);
        EXPECT_EQ(r.back(), tape_checksum(bytes(r.begin(), r.end() - 1)));
    }
    // Records differ within one tape, repeat for the same seed and change with another, so a test
    // that fails can be run again on the same data.
    EXPECT_NE(records[0].bytes, records[1].bytes);
    EXPECT_EQ(generated_records(3, 9)[1].bytes, records[1].bytes);
    EXPECT_NE(generated_records(3, 10)[1].bytes, records[1].bytes);
}

// The speed stays a fraction here so that the expected positions are exact; only the synthesiser
// is given it as a double.
struct timing_case {
    std::uint32_t rate;
    tape_speed speed;
    friend void PrintTo(const timing_case& c, std::ostream* out) { *out << format_name(c.rate, 0, c.speed.value()); }
};

class TapeTiming : public testing::TestWithParam<timing_case> {};

// Each record starts where its leaders and the bits before it end, worked out
// from the start of the tape: a synthesiser that added up rounded bit lengths
// (73.5 samples at 44100 Hz) would drift away over 30 records.
TEST_P(TapeTiming, RecordsStartWhereLeadersAndBitsSayWithoutDrift)
{
    const timing_case& c = GetParam();
    std::vector<tape_record> records = generated_records(30, 3);
    // Leaders of 100, 137, 174 ms and so on all differ, so a leader applied to the wrong record
    // shifts the positions.
    for (std::size_t k = 0; k < records.size(); ++k)
        records[k].leader_ms = static_cast<std::uint32_t>(100 + 37 * k);
    records[1].bytes.back() = 0xFF;  // nine mark bits run into the next leader
    records[2].bytes.back() = 0x00;  // only the stop bit does
    records[3].bytes.back() = 0x7F;
    // A record of 7 bytes takes 70 bits in place of 1320, so the timing has to follow the real
    // size and not the standard one.
    records[4].bytes.resize(7);

    tape_options options;
    options.rate = c.rate;
    options.speed = c.speed.value();
    std::vector<rendered_record> timeline;
    std::string wav = render_tape_wav(records, options, &timeline);
    ASSERT_EQ(timeline.size(), records.size());

    // Running totals of leader time and of bits, kept apart and unrounded. Record 1 starts after
    // 100 + 137 ms and 1320 bits: 10451.7 + 97020 samples at 44100 Hz and speed 1, so at sample
    // 107472.
    std::uint64_t ms = 0, bit_count = 0;
    for (std::size_t k = 0; k < records.size(); ++k) {
        // The mark tone before a record begins with the closing 1 bits of the previous byte, so it
        // is worked out before this record's leader is added to ms. The first record has only its
        // leader, from sample 0.
        std::uint64_t mark_from = k == 0 ? 0
            : sample_after(ms, bit_count - trailing_mark_bits(records[k - 1].bytes.back()), c.rate, c.speed);
        ms += records[k].leader_ms;
        std::uint64_t start = sample_after(ms, bit_count, c.rate, c.speed);
        EXPECT_EQ(timeline[k].start_sample, start) << "record " << k;
        EXPECT_EQ(timeline[k].mark_before, start - mark_from) << "record " << k;
        // Ten bits a byte: a start bit, eight data bits and a stop bit.
        bit_count += 10 * records[k].bytes.size();
    }
    std::uint64_t samples = sample_after(ms + options.trailer_ms, bit_count, c.rate, c.speed);
    // Two bytes a sample, since the options keep their default width of 16 bits.
    EXPECT_EQ(u32_at(wav, 40), samples * 2);
}

INSTANTIATE_TEST_SUITE_P(RatesAndSpeeds, TapeTiming,
                         testing::Values(timing_case{44100, {1, 1}}, timing_case{22050, {1, 1}},
                                         timing_case{44100, {24, 25}}, timing_case{22050, {22, 25}},
                                         timing_case{44100, {26, 25}}),
                         testing::PrintToStringParamName());

struct tone_case {
    std::uint32_t rate;
    std::uint16_t bits;
    double speed;
    friend void PrintTo(const tone_case& c, std::ostream* out) { *out << format_name(c.rate, c.bits, c.speed); }
};

class TapeTones : public testing::TestWithParam<tone_case> {};

// Measured on the samples: the leader carries the mark tone, the start bit and
// eight 0 bits of a zero byte the space tone, both scaled by the tape speed.
TEST_P(TapeTones, MarkAndSpaceFrequenciesWithinOnePercent)
{
    const tone_case& c = GetParam();
    tape_options options;
    options.rate = c.rate;
    options.bits = c.bits;
    options.speed = c.speed;
    std::vector<rendered_record> timeline;
    std::vector<double> s = samples_of(render_tape_wav({{300, {0x00, 0x00}}}, options, &timeline));
    ASSERT_EQ(timeline.size(), 1u);
    std::uint64_t start = timeline[0].start_sample;
    // Nine bit times of space tone, cut to whole samples: at 44100 Hz, 600 baud and speed 1 that
    // is 661.5, so 661.
    std::uint64_t zeros = static_cast<std::uint64_t>(9 * c.rate / (nominal_baud * c.speed));

    // The margins keep the tape's first samples and the change of tone at the record's edges out
    // of the measurement. With a single record the leader begins at sample 0, so this one runs
    // from sample 50.
    double mark = frequency_of(s, start - timeline[0].mark_before + 50, start - 10, c.rate);
    double space = frequency_of(s, start + 3, start + zeros - 3, c.rate);
    // The tolerance follows the tape speed too: one percent of the scaled tone, not of the nominal
    // one.
    EXPECT_NEAR(mark, mark_hz * c.speed, mark_hz * c.speed * 0.01);
    EXPECT_NEAR(space, space_hz * c.speed, space_hz * c.speed * 0.01);
}

INSTANTIATE_TEST_SUITE_P(RatesWidthsAndSpeeds, TapeTones,
                         testing::Values(tone_case{44100, 16, 1.0}, tone_case{22050, 16, 1.0},
                                         tone_case{44100, 8, 0.96}, tone_case{22050, 8, 0.88},
                                         tone_case{44100, 16, 1.04}),
                         testing::PrintToStringParamName());

struct header_case {
    std::uint32_t rate;
    std::uint16_t bits;
    double amplitude;
    friend void PrintTo(const header_case& c, std::ostream* out)
    {
        *out << format_name(c.rate, c.bits, 1) << "_amplitude" << std::lround(c.amplitude * 100);
    }
};

class TapeHeader : public testing::TestWithParam<header_case> {};

// The header a WAV reader parses gives back the declared rate, width and
// length, and the samples reach the requested peak in their own encoding.
TEST_P(TapeHeader, ParsesBackToRateBitsLengthAndPeak)
{
    const header_case& c = GetParam();
    tape_options options;
    options.rate = c.rate;
    options.bits = c.bits;
    options.amplitude = c.amplitude;
    std::string wav = render_tape_wav({{200, standard_record(0xFE, {})}}, options);

    ASSERT_GE(wav.size(), wav_header_size);
    std::uint32_t length = u32_at(wav, 40);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    // The RIFF size counts all that follows its own field, so the whole file less 8 bytes.
    EXPECT_EQ(u32_at(wav, 4), wav.size() - 8);
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    // A format chunk of 16 bytes, then format tag 1 for PCM and one channel.
    EXPECT_EQ(u32_at(wav, 16), 16u);
    EXPECT_EQ(u16_at(wav, 20), 1u);
    EXPECT_EQ(u16_at(wav, 22), 1u);
    EXPECT_EQ(u32_at(wav, 24), c.rate);
    // Bytes a second, then bytes a frame; with one channel a frame is a single sample.
    EXPECT_EQ(u32_at(wav, 28), c.rate * c.bits / 8);
    EXPECT_EQ(u16_at(wav, 32), c.bits / 8u);
    EXPECT_EQ(u16_at(wav, 34), c.bits);
    EXPECT_EQ(wav.substr(36, 4), "data");
    // Data of odd length is followed by one fill byte, which the file has but the data length does
    // not count.
    EXPECT_EQ(wav_header_size + length + (length & 1), wav.size());
    // 200 ms of leader, 250 ms of default trailer and 132 bytes of ten bits at 600 baud: at 44100
    // Hz, 19845 + 97020 = 116865 samples. The divisions cut fractions off, so the next line allows
    // two samples either way.
    std::uint64_t samples = (200 + 250) * c.rate / 1000 + 132 * 10 * c.rate / 600;
    EXPECT_NEAR(length, samples * c.bits / 8, 2.0 * c.bits / 8);

    std::vector<double> s = samples_of(wav);
    auto [low, high] = std::minmax_element(s.begin(), s.end());
    // One step of the encoding is added to the one percent because it dominates at 8 bits: at
    // amplitude 0.3 the percent allows 0.003, a step about 0.008.
    double step = c.bits == 8 ? 1 / 127.0 : 1 / 32767.0;
    EXPECT_NEAR(*high, c.amplitude, 0.01 * c.amplitude + step);
    EXPECT_NEAR(*low, -c.amplitude, 0.01 * c.amplitude + step);
}

INSTANTIATE_TEST_SUITE_P(Widths, TapeHeader,
                         testing::Values(header_case{44100, 16, 0.8}, header_case{22050, 8, 0.8},
                                         header_case{44100, 8, 0.3}, header_case{22050, 16, 1.0}),
                         testing::PrintToStringParamName());

TEST(WavWriter, OddSampleCountGetsFillByteInMemoryAndStreamed)
{
    std::string wav = wav_bytes(22050, 8, "\x80\x81\x82");
    // 44 header bytes, 3 samples and the fill byte; the RIFF size of 40 counts the fill byte, the
    // data length of 3 does not.
    ASSERT_EQ(wav.size(), 48u);
    EXPECT_EQ(u32_at(wav, 4), 40u);
    EXPECT_EQ(u32_at(wav, 40), 3u);
    // The explicit length of 4 keeps the closing zero byte, at which a plain C string would end.
    EXPECT_EQ(wav.substr(44), std::string("\x80\x81\x82\0", 4));

    temp_dir dir;
    wav_stream stream = wav_stream_open(dir / "odd.wav", 22050, 8);
    // The odd length comes about over two writes, so the stream has to go by its running total
    // when it is closed.
    wav_stream_write(stream, "\x80\x81");
    wav_stream_write(stream, "\x82");
    wav_stream_close(stream);
    EXPECT_EQ(read_file(dir / "odd.wav"), wav);
}

TEST(TapeNoise, IsSeededAndWithinItsPeak)
{
    std::vector<tape_record> records{{100, standard_record(0xFC, {1, 2, 3})}};
    tape_options clean;
    tape_options noisy;
    noisy.noise = 0.1;
    noisy.seed = 42;
    std::string noisy_wav = render_tape_wav(records, noisy);
    EXPECT_EQ(render_tape_wav(records, noisy), noisy_wav);
    tape_options other_seed = noisy;
    other_seed.seed = 43;
    EXPECT_NE(render_tape_wav(records, other_seed), noisy_wav);

    // The same records without noise serve as the reference, so each difference below is the noise
    // alone, up to rounding.
    std::vector<double> a = samples_of(render_tape_wav(records, clean));
    std::vector<double> b = samples_of(noisy_wav);
    ASSERT_EQ(a.size(), b.size());
    double largest = 0, total = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        largest = std::max(largest, std::abs(a[i] - b[i]));
        total += std::abs(a[i] - b[i]);
    }
    // Both files are rounded to 16 bits on their own, which can add up to one step to a
    // difference.
    EXPECT_LE(largest, 0.1 + 1 / 32767.0);
    EXPECT_NEAR(total / a.size(), 0.05, 0.005);  // uniform noise: mean deviation half its peak
}

TEST(TapeOptions, OutOfRangeAreRefused)
{
    EXPECT_EQ(tape_options_error(tape_options{}), nullptr);
    std::vector<tape_options> bad(6);
    // Each entry spoils one field and leaves the rest at the defaults just accepted, so a failure
    // points to that field's check.
    bad[0].rate = 7999;
    bad[1].bits = 12;
    bad[2].amplitude = 0;
    bad[3].noise = -0.1;
    bad[4].speed = 0;
    // NaN compares false with everything, so a check that only asks whether the speed is too low
    // or too high would let it pass.
    bad[5].speed = NAN;
    for (const tape_options& o : bad) {
        EXPECT_NE(tape_options_error(o), nullptr);
        // The tape is empty, so the exception can only come from the options.
        EXPECT_THROW(render_tape_wav({}, o), std::invalid_argument);
    }
}

struct stream_case {
    std::uint32_t rate;
    std::uint16_t bits;
    double speed;
    double noise;
    friend void PrintTo(const stream_case& c, std::ostream* out)
    {
        *out << format_name(c.rate, c.bits, c.speed) << "_noise" << std::lround(c.noise * 100);
    }
};

class TapeStreaming : public testing::TestWithParam<stream_case> {};

// The file streamed in blocks equals the one built in memory, over more
// samples than one block holds.
TEST_P(TapeStreaming, FileEqualsMemoryByteForByte)
{
    const stream_case& c = GetParam();
    tape_options options;
    options.rate = c.rate;
    options.bits = c.bits;
    options.speed = c.speed;
    options.noise = c.noise;
    // Both renderings draw their noise from this seed; with different seeds they could not match
    // byte for byte.
    options.seed = 7;
    std::vector<tape_record> records = generated_records(3, 5);
    records[1].leader_ms = 1234;

    std::vector<rendered_record> memory_timeline, file_timeline;
    std::string memory = render_tape_wav(records, options, &memory_timeline);
    temp_dir dir;
    write_tape_wav(dir / "tape.wav", records, options, &file_timeline);
    std::string file = read_file(dir / "tape.wav");

    // Guards the test itself: with a shorter tape the comparison could pass without crossing from
    // one block to the next.
    EXPECT_GT(samples_of(memory).size(), 2 * 65536u);
    // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes, not the whole of both
    // files.
    EXPECT_TRUE(file == memory) << "sizes " << file.size() << " and " << memory.size();
    ASSERT_EQ(file_timeline.size(), memory_timeline.size());
    for (std::size_t k = 0; k < file_timeline.size(); ++k) {
        EXPECT_EQ(file_timeline[k].start_sample, memory_timeline[k].start_sample);
        EXPECT_EQ(file_timeline[k].mark_before, memory_timeline[k].mark_before);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, TapeStreaming,
                         testing::Values(stream_case{44100, 16, 1.0, 0.05}, stream_case{22050, 8, 0.88, 0.2},
                                         stream_case{44100, 8, 1.04, 0}),
                         testing::PrintToStringParamName());

// A cassette image with every kind of chunk; its data chunks are the tape.
std::string write_image(const temp_dir& dir)
{
    std::string path = dir / "image.cas";
    std::FILE* image = std::fopen(path.c_str(), "wb");
    // write_chunk takes its payload from the shared chunk_buf, so the buffer is filled before each
    // call. The number before the length is the chunk's aux value, which for a data chunk is the
    // leader in milliseconds.
    std::memcpy(chunk_buf, "A TAPE", 6);
    write_chunk(image, "FUJI", 0, 6);
    write_chunk(image, "baud", 600, 0);
    chunk_buf[0] = 0x55;
    chunk_buf[1] = 0xAA;
    write_chunk(image, "data", 40000, 2);  // aux above 32767 is a plain number
    // An unknown chunk type carrying the same two bytes as the data before it; if it were not
    // skipped, it would show up as an extra record.
    write_chunk(image, "what", 7, 2);
    write_chunk(image, "data", 250, 0);
    bytes eof = standard_record(0xFE, {});
    std::copy(eof.begin(), eof.end(), chunk_buf);
    write_chunk(image, "data", 500, static_cast<std::uint16_t>(eof.size()));
    // Closed before the path is returned, so that the buffered chunks are in the file when a test
    // reads it.
    std::fclose(image);
    return path;
}

TEST(RecordsOfImage, TakesDataChunksWithTheirLeaders)
{
    temp_dir dir;
    std::vector<tape_record> records = records_of_image(write_image(dir));
    // Three of the six chunks are data. The one without bytes still becomes a record, since its
    // 250 ms leader takes up time on the tape.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].leader_ms, 40000u);
    EXPECT_EQ(records[0].bytes, (bytes{0x55, 0xAA}));
    EXPECT_EQ(records[1].leader_ms, 250u);
    EXPECT_TRUE(records[1].bytes.empty());
    EXPECT_EQ(records[2].leader_ms, 500u);
    EXPECT_EQ(records[2].bytes, standard_record(0xFE, {}));
    EXPECT_THROW(records_of_image(dir / "missing.cas"), std::runtime_error);
}

TEST(TapesynthProgram, RendersAnImageOrGeneratedRecords)
{
    temp_dir dir;
    std::string image = write_image(dir);
    program_result from_image = run_program(TAPESYNTH_PATH,
        {"--rate", "22050", "--bits", "8", "--speed", "0.9", "--noise", "0.1", "--amplitude", "0.5",
         "--seed", "3", image, dir / "image.wav"});
    ASSERT_EQ(from_image.exit_code, 0) << from_image.err;
    tape_options options;
    options.rate = 22050;
    options.bits = 8;
    options.speed = 0.9;
    options.noise = 0.1;
    options.amplitude = 0.5;
    options.seed = 3;
    // The program's file has to equal what the library renders in this process from the same
    // settings, so an option that is dropped or misread shows up as a difference.
    EXPECT_TRUE(read_file(dir / "image.wav") == render_tape_wav(records_of_image(image), options));

    program_result generated = run_program(TAPESYNTH_PATH, {"--generate", "4", "--seed", "11", dir / "gen.wav"});
    ASSERT_EQ(generated.exit_code, 0) << generated.err;
    EXPECT_TRUE(generated.out.empty() && generated.err.empty());
    // Only the seed is set: the program's own defaults must be those of tape_options, and --seed
    // must reach the generated records.
    tape_options defaults;
    defaults.seed = 11;
    EXPECT_TRUE(read_file(dir / "gen.wav") == render_tape_wav(generated_records(4, 11), defaults));
}

TEST(TapesynthProgram, BadArgumentsGiveUsageAndExitTwo)
{
    temp_dir dir;
    std::string image = write_image(dir);
    // Each list is refused for its own reason: too few or too many files, an image given along
    // with --generate, a value out of range or not a number, an unknown option, and an option
    // without its value.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {},
             {dir / "only.wav"},
             {image, dir / "a.wav", dir / "b.wav"},
             {"--generate", "2", image, dir / "a.wav"},
             {"--generate", "0", dir / "a.wav"},
             {"--rate", "7999", image, dir / "a.wav"},
             {"--bits", "12", image, dir / "a.wav"},
             {"--speed", "fast", image, dir / "a.wav"},
             {"--noise", "2", image, dir / "a.wav"},
             {"--seed", "-1", image, dir / "a.wav"},
             {"--colour", "red", image, dir / "a.wav"},
             {image, dir / "a.wav", "--rate"},
         }) {
        program_result r = run_program(TAPESYNTH_PATH, args);
        EXPECT_EQ(r.exit_code, 2) << testing::PrintToString(args);
        EXPECT_NE(r.err.find("usage: tapesynth"), std::string::npos) << r.err;
        // Arguments are checked before the output is created. The directory is shared by the whole
        // loop, so a file left by one case would fail the later ones as well.
        EXPECT_FALSE(file_exists(dir / "a.wav"));
    }
    program_result missing = run_program(TAPESYNTH_PATH, {dir / "none.cas", dir / "a.wav"});
    // Well-formed arguments with an unreadable input exit with 1, which tells a failed run from
    // wrong usage, and the message names the file.
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.err.find("none.cas"), std::string::npos) << missing.err;
}

}  // namespace
