#include "tape_synth.h"

#include "cas_image.h"
#include "wav_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <random>
#include <stdexcept>

// Tape time is counted in ticks of 1/3000 s, in which both a millisecond (3)
// and a bit at 600 baud (5) are whole, so no rounding builds up over a tape.
constexpr std::uint64_t ticks_per_second = 3000;
constexpr std::uint64_t ticks_per_ms = ticks_per_second / 1000;
constexpr std::uint64_t ticks_per_bit = ticks_per_second / tape_baud;
constexpr unsigned bits_per_byte = 10;  // start, eight data bits, stop
constexpr std::size_t stream_block_samples = 65536;

const char* tape_options_error(const tape_options& options)
{
    if (options.rate != 44100 && options.rate != 22050)
        return "the sample rate must be 44100 or 22050 Hz";
    if (options.bits != 8 && options.bits != 16)
        return "the sample width must be 8 or 16 bits";
    if (!(options.amplitude > 0 && options.amplitude <= 1))
        return "the amplitude must be above 0 and at most 1";
    if (!(options.noise >= 0 && options.noise <= 1))
        return "the noise must be from 0 to 1";
    if (!(options.speed >= 0.5 && options.speed <= 2))
        return "the speed must be from 0.5 to 2";
    return nullptr;
}

std::uint8_t tape_checksum(std::span<const std::uint8_t> bytes)
{
    unsigned sum = 0;
    for (std::uint8_t b : bytes) {
        sum += b;
        if (sum > 0xFF)
            sum = (sum & 0xFF) + 1;
    }
    return static_cast<std::uint8_t>(sum);
}

std::vector<std::uint8_t> standard_record(std::uint8_t control, const std::vector<std::uint8_t>& data)
{
    constexpr std::size_t data_size = 128;
    if (data.size() > data_size)
        throw std::invalid_argument("a standard record holds at most 128 data bytes");
    std::vector<std::uint8_t> record(3 + data_size + 1, 0);
    record[0] = 0x55;
    record[1] = 0x55;
    record[2] = control;
    std::copy(data.begin(), data.end(), record.begin() + 3);
    record.back() = tape_checksum(std::span(record).first(record.size() - 1));
    return record;
}

std::vector<tape_record> generated_records(std::uint32_t count, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<tape_record> records;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::vector<std::uint8_t> data(128);
        for (std::uint8_t& b : data)
            b = static_cast<std::uint8_t>(random() & 0xFF);
        records.push_back({250, standard_record(i + 1 == count ? 0xFE : 0xFC, data)});
    }
    return records;
}

std::vector<tape_record> records_of_image(const std::string& cas_path)
{
    std::FILE* image = std::fopen(cas_path.c_str(), "rb");
    if (!image)
        throw std::runtime_error("cannot open " + cas_path);
    std::vector<tape_record> records;
    for (chunk_status status; (status = read_chunk(image)) != chunk_status::end;) {
        if (!chunk_is("data"))
            continue;
        if (status == chunk_status::too_long) {
            std::fclose(image);
            throw std::runtime_error("a data chunk of " + cas_path + " is too long");
        }
        records.push_back({chunk_aux(), std::vector<std::uint8_t>(chunk_buf, chunk_buf + chunk_length())});
    }
    std::fclose(image);
    return records;
}

// ---- the rendering engine, shared by both outputs ----

enum class tape_part { leader, bits, trailer, end };

// A stretch of one tone.
struct tape_segment {
    bool mark;
    std::uint64_t ticks;
};

struct tape_render {
    const std::vector<tape_record>* records = nullptr;
    tape_options options;
    std::vector<rendered_record>* timeline = nullptr;

    // Where the next segment comes from.
    tape_part part = tape_part::leader;
    std::size_t record = 0;
    std::size_t byte = 0;
    unsigned bit = 0;
    bool record_begins = false;  // the segment after a leader starts its record

    // Where the samples stand.
    std::uint64_t ticks_end = 0;    // tape time at the end of the current segment
    std::uint64_t sample = 0;       // next sample to render
    std::uint64_t segment_end = 0;  // first sample after the current segment
    bool mark = false;              // tone of the current segment
    std::uint64_t mark_start = 0;   // first sample of the current stretch of mark tone
    double phase = 0;               // in cycles, 0 to 1
    std::mt19937 noise;
};

static bool bit_is_mark(std::uint8_t byte, unsigned bit)
{
    if (bit == 0)
        return false;
    if (bit == bits_per_byte - 1)
        return true;
    return (byte >> (bit - 1)) & 1;
}

// The next segment of the tape, false after the trailer.
static bool next_segment(tape_render& r, tape_segment& segment)
{
    switch (r.part) {
    case tape_part::leader:
        segment = {true, ticks_per_ms * (*r.records)[r.record].leader_ms};
        r.part = tape_part::bits;
        r.byte = 0;
        r.bit = 0;
        r.record_begins = true;
        return true;
    case tape_part::bits: {
        const std::vector<std::uint8_t>& bytes = (*r.records)[r.record].bytes;
        if (r.byte == bytes.size()) {
            ++r.record;
            r.part = r.record < r.records->size() ? tape_part::leader : tape_part::trailer;
            return next_segment(r, segment);
        }
        segment = {bit_is_mark(bytes[r.byte], r.bit), ticks_per_bit};
        if (++r.bit == bits_per_byte) {
            r.bit = 0;
            ++r.byte;
        }
        return true;
    }
    case tape_part::trailer:
        segment = {true, ticks_per_ms * r.options.trailer_ms};
        r.part = tape_part::end;
        return true;
    case tape_part::end:
        break;
    }
    return false;
}

// The first sample at or after a moment of tape time, reckoned from the start
// every time so that rounding never accumulates; the small allowance keeps a
// boundary that falls exactly on a sample from slipping to the next.
static std::uint64_t sample_at(const tape_render& r, std::uint64_t ticks)
{
    double exact = static_cast<double>(ticks) * r.options.rate / (ticks_per_second * r.options.speed);
    return static_cast<std::uint64_t>(std::ceil(exact - 1e-7));
}

static bool start_segment(tape_render& r)
{
    std::uint64_t first = r.segment_end;
    if (r.record_begins && r.timeline)
        r.timeline->push_back({first, first - r.mark_start});
    r.record_begins = false;
    tape_segment segment;
    if (!next_segment(r, segment))
        return false;
    if (segment.mark && !r.mark)
        r.mark_start = first;
    r.mark = segment.mark;
    r.ticks_end += segment.ticks;
    r.segment_end = sample_at(r, r.ticks_end);
    return true;
}

static void put_sample(const tape_render& r, double level, std::string& out)
{
    level = std::clamp(level, -1.0, 1.0);
    if (r.options.bits == 8) {
        out.push_back(static_cast<char>(128 + std::lround(level * 127)));
    } else {
        long value = std::lround(level * 32767);
        out.push_back(static_cast<char>(value & 0xFF));
        out.push_back(static_cast<char>((value >> 8) & 0xFF));
    }
}

// Appends up to max_samples samples; false once the tape has ended.
static bool render_samples(tape_render& r, std::string& out, std::uint64_t max_samples)
{
    for (std::uint64_t n = 0; n < max_samples;) {
        if (r.sample == r.segment_end) {
            if (!start_segment(r))
                return false;
            continue;
        }
        double tone = r.options.amplitude * std::sin(2 * std::numbers::pi * r.phase);
        double hiss = r.options.noise * (2.0 * r.noise() / 4294967296.0 - 1);
        put_sample(r, tone + hiss, out);
        r.phase += (r.mark ? mark_hz : space_hz) * r.options.speed / r.options.rate;
        r.phase -= std::floor(r.phase);
        ++r.sample;
        ++n;
    }
    return true;
}

static tape_render start_render(const std::vector<tape_record>& records, const tape_options& options,
                                std::vector<rendered_record>* timeline)
{
    if (const char* error = tape_options_error(options))
        throw std::invalid_argument(error);
    if (timeline)
        timeline->clear();
    tape_render r;
    r.records = &records;
    r.options = options;
    r.timeline = timeline;
    r.part = records.empty() ? tape_part::trailer : tape_part::leader;
    r.noise.seed(options.seed);
    return r;
}

std::string render_tape_wav(const std::vector<tape_record>& records, const tape_options& options,
                            std::vector<rendered_record>* timeline)
{
    tape_render r = start_render(records, options, timeline);
    std::string samples;
    render_samples(r, samples, std::numeric_limits<std::uint64_t>::max());
    return wav_bytes(options.rate, options.bits, samples);
}

void write_tape_wav(const std::string& path, const std::vector<tape_record>& records,
                    const tape_options& options, std::vector<rendered_record>* timeline)
{
    tape_render r = start_render(records, options, timeline);
    wav_stream wav = wav_stream_open(path, options.rate, options.bits);
    std::string block;
    for (bool more = true; more;) {
        block.clear();
        more = render_samples(r, block, stream_block_samples);
        wav_stream_write(wav, block);
    }
    wav_stream_close(wav);
}
