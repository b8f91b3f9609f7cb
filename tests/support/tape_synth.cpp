/*
 * Builds or reads tape records and renders them as sound. A tape_channel feeds records to the
 * renderer as chunks and owns one channel's damage; tape_channels runs the channels in step, block
 * by block. Only the first channel's tape is rendered for output: later channels take its
 * undamaged samples through a delay_line and then add their own damage. The public functions draw
 * blocks with next() until it returns 0 and store them as plain samples, as a WAV in memory or as
 * a file.
 */
#include "tape_synth.h"

#include "cas_image.h"
#include "sound_file_writer.h"
#include "wav_writer.h"

#include <algorithm>
#include <numbers>
#include <cmath>
#include <cstdio>
#include <random>
#include <stdexcept>

constexpr std::size_t stream_block_samples = 65536;
// A chunk's aux is passed on as 16 bits, so larger values must be refused before the casts below:
// 65536 would become 0.
constexpr std::uint32_t max_chunk_aux = 0xFFFF;

// The renderer's settings for one channel of the tape.
static render_settings settings_of(const tape_options& o)
{
    // Noise, seed, trailer and damage are left out because tape_channel applies them outside the
    // renderer.
    render_settings s;
    s.rate = o.rate;
    s.amplitude = o.amplitude;
    s.wave = o.wave;
    s.speed = o.speed;
    s.mark_scale = o.mark_scale;
    s.space_scale = o.space_scale;
    s.baud_scale = o.baud_scale;
    s.wow = o.wow;
    s.flutter = o.flutter;
    return s;
}

static sound_file_format format_of(const tape_options& o)
{
    return {o.rate, o.channels, o.bits, o.extensible};
}

// Mono 8 and 16-bit PCM keep the canonical writer's bytes.
static bool is_canonical(const tape_options& o)
{
    return o.channels == 1 && (o.bits == 8 || o.bits == 16) && !o.extensible;
}

const char* tape_options_error(const tape_options& options)
{
    if (const char* error = sound_file_format_error(format_of(options)))
        return error;
    if (!(options.noise >= 0 && options.noise <= 1))
        return "the noise must be from 0 to 1";
    if (options.trailer_ms > max_chunk_aux)
        return "the trailer must be at most 65535 ms";
    // The bound also limits the history a delay_line keeps: 100000 us at 192000 Hz is 19200
    // samples.
    if (!(options.second_channel_delay_us >= 0 && options.second_channel_delay_us <= 1e5))
        return "the second channel's delay must be from 0 to 100000 us";
    if (const char* error = render_settings_error(settings_of(options)))
        return error;
    return tape_damage_error(options.damage, options.rate);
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
    // The checksum covers everything before it, the two 0x55 bytes included, so it has to be
    // computed after the data is in place.
    record.back() = tape_checksum(std::span(record).first(record.size() - 1));
    return record;
}

std::vector<tape_record> generated_records(std::uint32_t count, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<tape_record> records;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::vector<std::uint8_t> data(128);
        // One raw draw per byte, of which the low 8 bits are kept. The C++ standard fixes this
        // engine's output but not that of its distributions, so a seed gives the same records with
        // any library.
        for (std::uint8_t& b : data)
            b = static_cast<std::uint8_t>(random() & 0xFF);
        // The last record is marked as end of file, so a count of 1 yields that record alone and 0
        // yields none.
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
    // Kept across chunks of other kinds until a data chunk takes it, then reset, so it reaches one
    // record only. Of two baud chunks in a row the later one counts.
    std::uint32_t baud = 0;  // of a baud chunk since the last record
    for (chunk_status status; (status = read_chunk(image)) != chunk_status::end;) {
        // Nothing closes a plain FILE* by itself, so it is closed before each throw in this loop.
        if (status == chunk_status::failed) {
            std::fclose(image);
            throw std::runtime_error("cannot read " + cas_path);
        }
        if (chunk_is("baud"))
            baud = chunk_aux();
        if (!chunk_is("data"))
            continue;
        // Tested only after the check for "data": an oversized chunk of another kind is skipped
        // without an error.
        if (status == chunk_status::too_long) {
            std::fclose(image);
            throw std::runtime_error("a data chunk of " + cas_path + " is too long");
        }
        // The bytes are copied out because the next read_chunk uses the same buffer.
        records.push_back({chunk_aux(), std::vector<std::uint8_t>(chunk_buf, chunk_buf + chunk_length()), baud});
        baud = 0;
    }
    std::fclose(image);
    return records;
}

// ---- the tape, channel by channel ----

namespace {

// One channel: the renderer fed with a data chunk per record and a leader-only
// "fsk " chunk as the trailer, then the damage.
class tape_channel {
public:
    tape_channel(const std::vector<tape_record>& records, const tape_options& options, unsigned channel,
                 tape_timeline* timeline, double signal_power)
        : records_(records), trailer_ms_(options.trailer_ms), renderer_(settings_of(options), timeline),
          chain_(options.damage, {options.rate, options.amplitude, options.noise, options.seed, channel, signal_power})
    {
    }

    // Fills the block with the tape's next samples as the head hears them; fewer only at its end.
    std::size_t render_clean(std::span<double> block)
    {
        // A render of 0 samples means that the current chunk is used up, not that the tape has
        // ended. The next chunk then continues in the same block, and the loop stops short only
        // when no chunk is left.
        std::size_t done = 0;
        while (done < block.size()) {
            std::size_t n = renderer_.render(block.subspan(done));
            done += n;
            if (n == 0 && !start_next_chunk())
                break;
        }
        return done;
    }

    std::size_t render_shaped(std::span<double> block)
    {
        std::size_t done = render_clean(block);
        chain_.shape(block.first(done));
        return done;
    }

    // The damage of this channel, on samples of the tape that another head heard.
    void damage(std::span<double> block)
    {
        // Both passes see the same samples in this order, which keeps their separate counts equal.
        chain_.shape(block);
        chain_.interfere(block);
    }

private:
    // Hands the renderer its next piece: each record in turn, then the trailer once, and after
    // that false on every call.
    bool start_next_chunk()
    {
        if (next_ < records_.size()) {
            const tape_record& record = records_[next_++];
            // Checked here because tape_options_error sees only the options, not the records, so a
            // bad record throws during rendering, when its turn comes.
            if (record.leader_ms > max_chunk_aux || record.baud > max_chunk_aux)
                throw std::invalid_argument("a leader must be at most 65535 ms, a bit rate at most 65535 baud");
            // A baud chunk precedes the data chunk it applies to. A rate of 0 sends none, which
            // leaves the renderer's current rate alone.
            if (record.baud > 0)
                renderer_.start_chunk("baud", static_cast<std::uint16_t>(record.baud), {});
            renderer_.start_chunk("data", static_cast<std::uint16_t>(record.leader_ms), record.bytes);
            return true;
        }
        if (trailer_started_)
            return false;
        trailer_started_ = true;
        renderer_.start_chunk("fsk ", static_cast<std::uint16_t>(trailer_ms_), {});
        return true;
    }

    // A reference, not a copy: the caller's records must outlive the channel.
    const std::vector<tape_record>& records_;
    std::uint32_t trailer_ms_;
    std::size_t next_ = 0;
    bool trailer_started_ = false;
    tape_renderer renderer_;
    damage_chain chain_;
};

double signal_power_of(const std::vector<tape_record>& records, const tape_options& options, unsigned channel)
{
    // A trial run over the whole tape. The power of 0 passed here does no harm, as interfere is
    // never called, and the null timeline keeps this run out of the caller's. Equal seed and
    // channel give the same dropouts as the real run.
    tape_channel tape(records, options, channel, nullptr, 0);
    std::vector<double> block(stream_block_samples);
    double sum = 0;
    std::uint64_t count = 0;
    for (std::size_t n; (n = tape.render_shaped(block)) > 0; count += n)
        for (std::size_t i = 0; i < n; ++i)
            sum += block[i] * block[i];
    // A tape without samples has power 0; dividing would give NaN.
    return count == 0 ? 0 : sum / static_cast<double>(count);
}

// A head askew: the first channel's samples a fraction of a sample or more later,
// through a windowed sinc, so that the second channel is the same tape exactly that late.
class delay_line {
public:
    // Splits the delay into whole samples, handled by indexing, and a fraction, handled by the
    // taps: 100 us at 44100 Hz is 4.41 samples, so 4 and 0.41. The history starts as zeros, the
    // silence before the tape.
    explicit delay_line(double samples)
        : whole_(static_cast<std::size_t>(std::floor(samples))), history_(whole_ + half_taps, 0.0)
    {
        const double fraction = samples - std::floor(samples);
        // y[n] = sum over j of x[n - whole - j] g(j - fraction), j from 1 - half_taps to half_taps.
        for (int j = 1 - half_taps; j <= half_taps; ++j) {
            const double t = j - fraction;
            // At t = 0 the quotient would be 0/0; its limit is 1. With no fraction this tap is 1
            // and the others practically 0, so a delay of 0 passes the signal through.
            const double sinc = t == 0 ? 1 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
            // Maps t from -24..24 to 0..1, the window's span, with its middle at t = 0.
            const double w = (t + half_taps) / (2.0 * half_taps);
            // A four-term Blackman-Harris window: its coefficients add up to 1 in the middle, and
            // it falls to nearly 0 at the ends, so cutting the endless sinc off there causes
            // little ripple.
            const double window = 0.35875 - 0.48829 * std::cos(2 * std::numbers::pi * w) +
                                  0.14128 * std::cos(4 * std::numbers::pi * w) - 0.01168 * std::cos(6 * std::numbers::pi * w);
            taps_.push_back(sinc * window);
        }
    }

    // The delayed samples of block, whose next samples (those that follow it) are ahead.
    void process(std::span<const double> block, std::span<const double> ahead, std::span<double> out)
    {
        std::vector<double> x(history_);
        x.insert(x.end(), block.begin(), block.end());
        // The sinc reaches forward as well as back, so the last outputs of a block need samples
        // that follow it. Past the end of the tape they are silence.
        for (std::size_t k = 0; k < static_cast<std::size_t>(half_taps); ++k)
            x.push_back(k < ahead.size() ? ahead[k] : 0.0);
        const std::size_t past = history_.size();
        for (std::size_t i = 0; i < block.size(); ++i) {
            double y = 0;
            // The index is past + i - whole - j; half_taps is added and taken off again so that
            // the cast to unsigned never sees a negative number. For i = 0 and j = 24 it is 0, the
            // oldest sample kept, which is why the history holds whole + half_taps samples.
            for (int j = 1 - half_taps; j <= half_taps; ++j)
                y += x[past + i + half_taps - whole_ - static_cast<std::size_t>(j + half_taps)] *
                     taps_[static_cast<std::size_t>(j + half_taps - 1)];
            out[i] = y;
        }
        // Keeps the samples just before the look-ahead, which is left out because it returns as
        // the start of the next block. A block shorter than the history leaves part of the old
        // history in place.
        history_.assign(x.end() - static_cast<std::ptrdiff_t>(half_taps + history_.size()),
                        x.end() - static_cast<std::ptrdiff_t>(half_taps));
    }

private:
    static constexpr int half_taps = 24;
    // Must stay declared before history_, whose initialiser uses it.
    std::size_t whole_;
    std::vector<double> history_;  // the last samples before the block: whole + half_taps of them
    std::vector<double> taps_;
};

// The channels side by side, block by block; the first channel sets the length
// and a later one is cut or padded with silence to it. With a delay, the second
// channel is the first one's tape, later, under damage of its own.
class tape_channels {
public:
    tape_channels(const std::vector<tape_record>& records, const tape_options& options,
                  std::vector<rendered_record>* timeline)
        : timeline_(timeline)
    {
        // Comes first because neither the damage chain nor the delay line checks its settings. A
        // refusal leaves the caller's timeline untouched.
        if (const char* error = tape_options_error(options))
            throw std::invalid_argument(error);
        if (timeline)
            timeline->clear();
        // Room for all channels up front, so that none is moved once built.
        channels_.reserve(options.channels);
        // Measured on the first channel and used for all of them, as the others carry the same
        // tape. It costs a second rendering, so it is done only when noise is asked for.
        const double power = damage_needs_signal_power(options.damage) ? signal_power_of(records, options, 0) : 0;
        for (unsigned c = 0; c < options.channels; ++c) {
            channels_.emplace_back(records, options, c, c == 0 ? &first_timeline_ : nullptr, power);
            blocks_.emplace_back(stream_block_samples);
            if (c > 0)
                delays_.emplace_back(options.second_channel_delay_us * options.rate / 1e6);
        }
        clean_.resize(stream_block_samples);
        ahead_.resize(stream_block_samples);
        // Fills the look-ahead once, so that the first next() already has a block to swap in.
        ahead_count_ = channels_[0].render_clean(ahead_);
    }

    // The timeline reaches the caller only here, so its vector stays empty until this object is
    // destroyed.
    ~tape_channels()
    {
        if (timeline_)
            *timeline_ = std::move(first_timeline_.records);
    }

    // The next block of each channel, all of the same length; 0 at the end.
    // The first channel is rendered a block ahead: a later channel reaches into it.
    std::size_t next()
    {
        // The block rendered ahead becomes the current one and its old buffer takes the following
        // one. A tape of 100000 samples comes out as 65536, 34464 and then 0.
        std::swap(clean_, ahead_);
        const std::size_t n = ahead_count_;
        ahead_count_ = n > 0 ? channels_[0].render_clean(ahead_) : 0;
        // Damage works in place, so the first channel gets a copy; clean_ must stay unharmed for
        // the later channels.
        std::copy(clean_.begin(), clean_.begin() + static_cast<std::ptrdiff_t>(n), blocks_[0].begin());
        channels_[0].damage(std::span(blocks_[0]).first(n));
        for (std::size_t c = 1; c < channels_.size(); ++c) {
            // The first channel has no delay line, hence c - 1. ahead_ must already hold the
            // following block, or the end of this one would be interpolated against silence.
            delays_[c - 1].process(std::span(clean_).first(n), std::span(ahead_).first(ahead_count_),
                                   std::span(blocks_[c]).first(n));
            channels_[c].damage(std::span(blocks_[c]).first(n));
        }
        return n;
    }

    // A view into the channel's buffer, overwritten by the following next(); n must be the length
    // that next() returned.
    std::span<const double> block(unsigned channel, std::size_t n) const { return std::span(blocks_[channel]).first(n); }
    unsigned count() const { return static_cast<unsigned>(channels_.size()); }

private:
    std::vector<rendered_record>* timeline_;
    tape_timeline first_timeline_;
    std::vector<tape_channel> channels_;
    std::vector<std::vector<double>> blocks_;
    std::vector<double> clean_;        // the first channel's tape, before its damage
    std::vector<double> ahead_;        // and its next block
    std::size_t ahead_count_ = 0;
    std::vector<delay_line> delays_;   // of each later channel
};

void put_sample(double level, std::uint16_t bits, std::string& out)
{
    // Noise and gain can push a level past full scale, and unclamped it would wrap round to the
    // opposite sign.
    level = std::clamp(level, -1.0, 1.0);
    if (bits == 8) {
        // 8-bit samples are unsigned around 128: levels -1, 0 and 1 become 1, 128 and 255.
        out.push_back(static_cast<char>(128 + std::lround(level * 127)));
    } else {
        // Signed, low byte first: 0.5 rounds to 16384, 0x4000, stored as 00 40. Any width but 8
        // lands here, so callers must let only 8 and 16 through.
        long value = std::lround(level * 32767);
        out.push_back(static_cast<char>(value & 0xFF));
        out.push_back(static_cast<char>((value >> 8) & 0xFF));
    }
}

}  // namespace

std::vector<std::vector<double>> render_tape_samples(const std::vector<tape_record>& records,
                                                     const tape_options& options,
                                                     std::vector<rendered_record>* timeline)
{
    std::vector<std::vector<double>> samples(options.channels);
    {
        tape_channels tape(records, options, timeline);
        for (std::size_t n; (n = tape.next()) > 0;)
            for (unsigned c = 0; c < tape.count(); ++c)
                samples[c].insert(samples[c].end(), tape.block(c, n).begin(), tape.block(c, n).end());
    }
    return samples;
}

std::string render_tape_wav(const std::vector<tape_record>& records, const tape_options& options,
                            std::vector<rendered_record>* timeline)
{
    // Invalid options are let past on purpose: the tape_channels constructor then throws with
    // their own, more precise message.
    if (!tape_options_error(options) && !is_canonical(options))
        throw std::invalid_argument("only mono 8 and 16-bit PCM is built in memory");
    std::string samples;
    {
        tape_channels tape(records, options, timeline);
        for (std::size_t n; (n = tape.next()) > 0;)
            for (double level : tape.block(0, n))
                put_sample(level, options.bits, samples);
    }
    return wav_bytes(options.rate, options.bits, samples);
}

void write_tape_wav(const std::string& path, const std::vector<tape_record>& records,
                    const tape_options& options, std::vector<rendered_record>* timeline)
{
    // Built before any file is opened, so refused options throw without touching path.
    tape_channels tape(records, options, timeline);
    if (is_canonical(options)) {
        wav_stream wav = wav_stream_open(path, options.rate, options.bits);
        std::string block;
        for (std::size_t n; (n = tape.next()) > 0;) {
            // Emptied for each block, so memory does not grow with the length of the tape.
            block.clear();
            for (double level : tape.block(0, n))
                put_sample(level, options.bits, block);
            wav_stream_write(wav, block);
        }
        wav_stream_close(wav);
        return;
    }
    sound_file_writer file(path, format_of(options));
    std::vector<double> frames;
    for (std::size_t n; (n = tape.next()) > 0;) {
        // Frames are interleaved: in stereo, sample i of the channels goes to 2i and 2i + 1. The
        // size is set anew for each block because the last one is usually shorter.
        frames.resize(n * tape.count());
        for (unsigned c = 0; c < tape.count(); ++c)
            for (std::size_t i = 0; i < n; ++i)
                frames[i * tape.count() + c] = tape.block(c, n)[i];
        file.write(frames);
    }
    file.close();
}
