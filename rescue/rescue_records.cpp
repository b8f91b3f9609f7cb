#include "rescue_records.h"

#include "record_verdict.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <span>

namespace {

using cplx = std::complex<double>;

constexpr double nominal_bit = fsk_steps_per_second / nominal_baud;
constexpr double slowest_speed = 0.82;
constexpr double fastest_speed = 1.18;
constexpr std::size_t max_record_bytes = 8192;
constexpr int bits_per_byte = 10;
constexpr int sync_bits = 20;  // 0x55 0x55 framed: space and mark alternating
constexpr double bit_inner = 0.2;  // a bit is judged on its middle, clear of both edges
constexpr double byte_timing_gain = 0.3;  // how fast the bit length follows speed changes
constexpr double min_tone_share = 0.1;  // of the sync bits' tone level: less is silence, noise or a dropout

// How clearly a bit is heard, measured against the record's own bits. It is
// clear when it lies this far on its side of the threshold midway between the
// tones, as a share of a typical bit's distance from it...
constexpr double clear_margin = 0.3;
// ...unless it is in a dropout: this much weaker than a typical bit, and its tone
// not clean, or not standing this far above the record's noise (a dropout with
// hiss in it, or the filters' fading ring, whose soft values are no bit's).
constexpr double dropout_power = 0.02;
constexpr double clean_coherence = 0.8;
constexpr double above_noise = 5;
// A clean tone this much fainter than min_level is still heard (a dropout to a tenth of the level).
constexpr double faint_share = 0.05;
// A record that goes on after a dropout comes back at about its level; hiss stays far under it.
constexpr double resumed_power = 0.3;
// A bit whose tone lies this near mark or space, as a share of their distance, sounds like one of them.
constexpr double near_tone = 0.35;
// A reading shorter than this many bytes must sound like a tape throughout to be
// heard as one; a longer one may be damaged in half its bytes.
constexpr std::size_t short_reading_bytes = 32;

// Settings tried in turn on each record: the threshold moved by a fraction of
// the tones' distance, and the judged part of each bit moved by a fraction of a bit.
struct reading_setting {
    double threshold_shift;
    double phase_shift;
};
constexpr std::array<reading_setting, 7> reading_settings{{
    {0, 0}, {0.15, 0}, {-0.15, 0}, {0, 0.1}, {0, -0.1}, {0.3, 0}, {-0.3, 0}}};

// The segment's sums at fractional steps counted from its first step.
class segment_view {
public:
    explicit segment_view(const fsk_segment& segment)
        : sums_(segment.sums), powers_(segment.powers), last_(static_cast<double>(segment.sums.size() - 1))
    {
    }
    double length() const { return last_; }
    cplx sum(double from, double to) const { return at(sums_, to) - at(sums_, from); }
    // The stretch's steady tone per step: noise and silence average out, a tone's level stays.
    double tone_level(double from, double to) const { return std::sqrt(std::norm(sum(from, to))) / (to - from); }
    // Positive on the mark side of the threshold turned by rotation, negative on the space side.
    double side(double from, double to, cplx rotation) const { return (sum(from, to) * rotation).imag(); }
    // The same as a share of the stretch's power, so that a dropout weighs as much as the rest.
    double soft(double from, double to, cplx rotation) const
    {
        double power = at(powers_, to) - at(powers_, from);
        return power > 0 ? side(from, to, rotation) / power : 0;
    }
    // The stretch's power per step, tone and noise alike.
    double power(double from, double to) const { return (at(powers_, to) - at(powers_, from)) / (to - from); }
    // How much of the stretch is one steady tone, 0 to 1: its products against
    // the power of both samples they compare, so that a level changing inside it
    // (the edge of a dropout) counts as no tone.
    double coherence(double from, double to) const
    {
        double power = std::sqrt(this->power(from, to) * this->power(from - product_lag_steps, to - product_lag_steps));
        return power > 0 ? tone_level(from, to) / power : 0;
    }

private:
    template <typename T>
    T at(std::span<const T> sums, double x) const
    {
        x = std::clamp(x, 0.0, last_);
        auto i = static_cast<std::size_t>(x);
        if (i + 1 >= sums.size())
            return sums.back();
        return sums[i] + (x - static_cast<double>(i)) * (sums[i + 1] - sums[i]);
    }
    std::span<const cplx> sums_;
    std::span<const double> powers_;
    double last_;
};

cplx turn(double angle) { return std::polar(1.0, -angle); }

// Angle of the space tone: the windows after the leader that fall below the
// threshold, which starts just under the mark and settles midway.
std::optional<double> space_angle(const segment_view& view, double start, double mark_angle)
{
    constexpr double first_margin = 0.25;
    constexpr double window = nominal_bit / 2;
    const double stretch_end = start + sync_bits * nominal_bit / fastest_speed;
    double threshold = mark_angle - first_margin;
    std::optional<double> space;
    for (int round = 0; round < 3; ++round) {
        cplx below = 0;
        for (double x = start; x < stretch_end; x += window / 2) {
            cplx w = view.sum(x, x + window);
            if (std::arg(w) < threshold)
                below += w;
        }
        if (below == cplx(0))
            return space;
        space = std::arg(below);
        threshold = (mark_angle + *space) / 2;
    }
    return space;
}

struct sync_timing {
    double start;     // step where the first start bit begins
    double bit_len;   // steps per bit
};

// How well a start and bit length fit the leader's tail and the alternating sync
// bits, weighed by power: the search tries hundreds, and a dropout there is rare.
double sync_fit(const segment_view& view, double start, double bit_len, cplx rotation)
{
    double fit = 0;
    for (int i = -3; i <= sync_bits; ++i) {
        double s = view.side(start + (i + bit_inner) * bit_len, start + (i + 1 - bit_inner) * bit_len, rotation);
        fit += (i < 0 || i % 2 != 0) ? s : -s;
    }
    return fit;
}

sync_timing find_sync(const segment_view& view, double coarse_start, cplx rotation)
{
    sync_timing best{coarse_start, nominal_bit};
    double best_fit = -std::numeric_limits<double>::infinity();
    auto search = [&](double start_from, double start_to, double start_step, double len_from, double len_to,
                      double len_factor) {
        for (double len = len_from; len <= len_to; len *= len_factor)
            for (double start = start_from; start <= start_to; start += start_step) {
                double fit = sync_fit(view, start, len, rotation);
                if (fit > best_fit) {
                    best_fit = fit;
                    best = {start, len};
                }
            }
    };
    search(coarse_start - 1.5 * nominal_bit, coarse_start + 0.25 * nominal_bit, 1.0, nominal_bit / fastest_speed,
           nominal_bit / slowest_speed, 1.03);
    sync_timing coarse = best;
    search(coarse.start - 1, coarse.start + 1, 0.25, coarse.bit_len * 0.97, coarse.bit_len * 1.0301, 1.006);
    return best;
}

// The tones measured on the middles of the sync bits (and the leader's tail for the mark).
std::pair<double, double> sync_tones(const segment_view& view, const sync_timing& sync)
{
    cplx mark = view.sum(sync.start - 3 * sync.bit_len, sync.start - bit_inner * sync.bit_len);
    cplx space = 0;
    for (int i = 0; i < sync_bits; ++i) {
        cplx w = view.sum(sync.start + (i + bit_inner) * sync.bit_len, sync.start + (i + 1 - bit_inner) * sync.bit_len);
        (i % 2 ? mark : space) += w;
    }
    return {std::arg(mark), std::arg(space)};
}

// The tone level of the sync bits' middles: what a bit sounds like on this record.
double sync_level(const segment_view& view, const sync_timing& sync)
{
    double level = 0;
    for (int i = 0; i < sync_bits; ++i)
        level += view.tone_level(sync.start + (i + bit_inner) * sync.bit_len, sync.start + (i + 1 - bit_inner) * sync.bit_len);
    return level / sync_bits;
}

struct byte_timing {
    double start;  // step of its start bit's beginning
    double bit_len;
};

struct reading {
    std::vector<std::uint8_t> bytes;
    std::vector<byte_timing> timing;  // where each byte was read
    double inner_from, inner_to;      // the judged part of each bit
    double end;  // step just after the last byte's stop bit
    bool start_bit_assumed = false;  // a byte was taken where its start bit could not be heard
};

// Reads bytes from the start bit at start until no further start bit follows or the
// tone ends (silence, hiss, a dropout longer than a byte): a byte whose start bit
// has no tone is not a byte, unless a short dropout took only that start bit and
// the record goes on with the next one.
reading read_bytes(const segment_view& view, sync_timing timing, double threshold, double phase_shift,
                   double min_level)
{
    const cplx rotation = turn(threshold);
    const double inner_from = bit_inner + phase_shift;
    const double inner_to = 1 - bit_inner + phase_shift;
    auto bit_soft = [&](double byte_start, int bit, double len) {
        return view.soft(byte_start + (bit + inner_from) * len, byte_start + (bit + inner_to) * len, rotation);
    };
    reading read;
    read.inner_from = inner_from;
    read.inner_to = inner_to;
    double pos = timing.start;
    double len = timing.bit_len;
    read.end = pos;
    // A bit is loud when its tone stands at min_level or more; one in a dropout that
    // leaves the tone clean is heard too, down to far less.
    auto loud = [&](double byte_start, int bit) {
        return view.tone_level(byte_start + (bit + inner_from) * len, byte_start + (bit + inner_to) * len) >= min_level;
    };
    auto heard = [&](double byte_start, int bit) {
        const double from = byte_start + (bit + inner_from) * len, to = byte_start + (bit + inner_to) * len;
        const double level = view.tone_level(from, to);
        return level >= min_level || (level >= faint_share * min_level && view.coherence(from, to) >= clean_coherence);
    };
    // A byte there whose start bit a dropout took: its stop bit and a space after
    // the start bit (the next start bit, or a data bit) stand out.
    auto rest_of_a_byte = [&](double byte_start) {
        auto loud_space = [&](int bit) { return loud(byte_start, bit) && bit_soft(byte_start, bit, len) < 0; };
        if (!loud(byte_start, bits_per_byte - 1) || bit_soft(byte_start, bits_per_byte - 1, len) <= 0)
            return false;
        bool space = loud_space(bits_per_byte);
        for (int bit = 1; bit < bits_per_byte - 1; ++bit)
            space = space || loud_space(bit);
        return space;
    };
    while (read.bytes.size() < max_record_bytes && pos + (bits_per_byte - 1) * len <= view.length()) {
        if (bit_soft(pos, 0, len) >= 0 || !(heard(pos, 0) || rest_of_a_byte(pos)))
            break;
        read.end = pos + bits_per_byte * len;
        unsigned byte = 0;
        for (int bit = 1; bit <= 8; ++bit)
            if (bit_soft(pos, bit, len) > 0)
                byte |= 1u << (bit - 1);
        read.bytes.push_back(static_cast<std::uint8_t>(byte));
        read.timing.push_back({pos, len});

        // The next start bit: the strongest fall from mark to space around its due time,
        // found to a step and then to a quarter step.
        double next = 0;
        double best_edge = -std::numeric_limits<double>::infinity();
        auto try_edges = [&](double from, double to, double step) {
            for (double x = from; x <= to; x += step) {
                double edge = view.soft(x - len / 2, x, rotation) - view.soft(x, x + len / 2, rotation);
                if (edge > best_edge) {
                    best_edge = edge;
                    next = x;
                }
            }
        };
        const double due = pos + bits_per_byte * len;
        try_edges(due - 0.5 * len, due + 0.5 * len, 1.0);
        if (bit_soft(next, 0, len) >= 0)  // not back to back: a longer stop bit
            try_edges(due + 0.5 * len, due + 1.5 * len, 1.0);
        const double rough = next;
        try_edges(rough - 0.75, rough + 0.75, 0.25);
        // No start bit there, yet the byte after it starts and stops where it should:
        // a start bit lost in a dropout, and the bytes go on back to back. Without a
        // byte after it, the rest of a byte may still make it the record's last one,
        // or a blip in what follows the record: the reading is then a guess.
        if (bit_soft(next, 0, len) >= 0) {
            if (bit_soft(due, bits_per_byte, len) < 0 && bit_soft(due, 2 * bits_per_byte - 1, len) > 0) {
                next = due;
            } else if (rest_of_a_byte(due)) {
                next = due;
                read.start_bit_assumed = true;
            }
        }
        double measured = (next - pos) / bits_per_byte;
        if (std::abs(measured - len) < 0.04 * len)
            len += byte_timing_gain * (measured - len);
        pos = next;
    }
    return read;
}

// Whether frame bit j of a byte (start bit, eight data bits, stop bit) was read as mark.
bool read_as_mark(std::uint8_t byte, int bit)
{
    return bit == bits_per_byte - 1 || (bit > 0 && (byte >> (bit - 1) & 1));
}

// What the judged middle of one bit sounded like.
struct heard_bit {
    cplx sum;          // of its products
    double power;      // of its samples, in all
    double coherence;  // how much of it was one steady tone
};

std::vector<heard_bit> heard_bits(const segment_view& view, const reading& read)
{
    std::vector<heard_bit> bits;
    bits.reserve(read.bytes.size() * bits_per_byte);
    for (const byte_timing& t : read.timing)
        for (int bit = 0; bit < bits_per_byte; ++bit) {
            const double from = t.start + (bit + read.inner_from) * t.bit_len;
            const double to = t.start + (bit + read.inner_to) * t.bit_len;
            bits.push_back({view.sum(from, to), view.power(from, to) * (to - from), view.coherence(from, to)});
        }
    return bits;
}

double median(std::vector<double> values)
{
    auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// What a bit of this record sounds like, measured on its own bits: the tones
// (of the bits as read), the threshold midway between them, how far a typical
// bit lies from it (in soft values) and its power.
struct bit_scale {
    double mark = 0, space = 0;
    cplx middle;
    double distance = 0;
    double power = 0;
    double noise = 0;  // a typical bit's power that is no steady tone: hiss, and what the filters blur
    double soft(cplx sum, double power_sum) const { return power_sum > 0 ? (sum * middle).imag() / power_sum : 0; }
};

bit_scale scale_of(const reading& read, const std::vector<heard_bit>& bits)
{
    bit_scale scale;
    cplx mark = 0, space = 0;
    for (std::size_t i = 0; i < bits.size(); ++i)
        (read_as_mark(read.bytes[i / bits_per_byte], static_cast<int>(i % bits_per_byte)) ? mark : space) += bits[i].sum;
    scale.mark = std::arg(mark);
    scale.space = std::arg(space);
    scale.middle = turn((scale.mark + scale.space) / 2);
    if (!(scale.mark > scale.space))
        return scale;  // no two tones, no distance: nothing is heard clearly
    // Typical values from every third bit: as good a median, for less work.
    std::vector<double> distances, powers, noises;
    for (std::size_t i = 0; i < bits.size(); i += 3) {
        const heard_bit& b = bits[i];
        distances.push_back(std::abs(scale.soft(b.sum, b.power)));
        powers.push_back(b.power);
        noises.push_back(b.power * std::max(0.0, 1 - b.coherence));
    }
    scale.distance = median(distances);
    scale.power = median(powers);
    scale.noise = median(noises);
    return scale;
}

// How clearly each bit of a reading was heard, on the scale of its own bits.
struct judgement {
    std::vector<std::uint16_t> clear;    // per byte: frame bit j heard clearly
    std::vector<std::uint16_t> dropout;  // per byte: frame bit j in a dropout, nothing above the noise: a
                                         // guess that no other reading can vouch for
    std::size_t near_tone_bits = 0;      // bits whose tone lies near mark or space
};

// A bit is clear when it lies far enough on its side of the middle threshold,
// whatever threshold the reading took, and is no dropout.
judgement judge(const reading& read, const std::vector<heard_bit>& bits, const bit_scale& scale)
{
    judgement j;
    // Near a tone: within the angle near_tone of the tones' distance of it.
    const cplx to_mark = turn(scale.mark), to_space = turn(scale.space);
    const double near_cosine = std::cos(std::min(std::numbers::pi, near_tone * (scale.mark - scale.space)));
    for (std::size_t b = 0; b < read.bytes.size(); ++b) {
        std::uint16_t clear = 0, lost = 0;
        for (int bit = 0; bit < bits_per_byte; ++bit) {
            const heard_bit& h = bits[b * bits_per_byte + static_cast<std::size_t>(bit)];
            const double margin = scale.soft(h.sum, h.power) / scale.distance;
            const bool weak = h.power < dropout_power * scale.power;
            const bool no_signal = weak && h.power < above_noise * scale.noise;
            const bool dropout = weak && (h.coherence < clean_coherence || no_signal);
            if (no_signal)
                lost |= static_cast<std::uint16_t>(1u << bit);
            if (!dropout && scale.distance > 0 && (read_as_mark(read.bytes[b], bit) ? margin : -margin) >= clear_margin)
                clear |= static_cast<std::uint16_t>(1u << bit);
            const double reach = near_cosine * std::sqrt(std::norm(h.sum));
            if ((h.sum * to_mark).real() >= reach || (h.sum * to_space).real() >= reach)
                ++j.near_tone_bits;
        }
        j.clear.push_back(clear);
        j.dropout.push_back(lost);
    }
    return j;
}

constexpr std::uint16_t start_and_stop = 1u | 1u << (bits_per_byte - 1);

// Certain when no misreading of the bits not heard clearly could leave the
// checksum holding; a byte whose start or stop bit was not heard clearly may be
// misframed, and all of its data bits are in doubt. Bits heard through noise may
// yet be vouched for by another reading; bits in a dropout may not (what reads
// them reads the same silence).
reading_doubt doubt_of_bits(const reading& read, const judgement& heard)
{
    std::vector<std::uint32_t> doubtful;
    bool in_dropout = false;
    for (std::size_t b = 0; b < read.bytes.size(); ++b) {
        const bool framed = (heard.clear[b] & start_and_stop) == start_and_stop;
        in_dropout = in_dropout || (heard.dropout[b] & (framed ? 0x1FEu : 0x3FFu)) != 0;
        for (std::uint32_t k = 0; k < 8; ++k)
            if (!framed || !(heard.clear[b] & 2u << k))
                doubtful.push_back(static_cast<std::uint32_t>(b * 8 + k));
    }
    if (checksum_shows_any_error_in(read.bytes, doubtful))
        return reading_doubt::none;
    return in_dropout ? reading_doubt::signal_lost : reading_doubt::uncertain_bits;
}

// Whether the stretch may hold more of the record after the reading's end: a
// space heard clearly there, at the level of the record's bits (the record went
// on past a dropout that ended the reading), or too little of the stretch left
// to tell (the recording ends there).
bool more_may_follow(const segment_view& view, const reading& read, double len, const bit_scale& scale)
{
    if (read.end + 2 * len > view.length())
        return true;
    for (double x = read.end + len / 2; x + len <= view.length(); x += len / 2) {
        const double from = x + bit_inner * len, to = x + (1 - bit_inner) * len;
        if (-view.soft(from, to, scale.middle) / scale.distance >= clear_margin &&
            view.power(from, to) * (to - from) >= resumed_power * scale.power)
            return true;
    }
    return false;
}

// A steady two-tone signal: framed bytes whose bits are heard clearly, each in
// mark's or space's tone. A few bytes must be so throughout (music and clicks
// make such blips now and then); a long reading is a tape even where damage took
// half of it, and one that begins with the sync bytes however damaged.
bool sounds_like_tape(const reading& read, const judgement& heard)
{
    const std::size_t bytes = read.bytes.size();
    if (bytes < 3)
        return false;
    if (bytes >= short_reading_bytes && begins_with_sync_bytes(read.bytes))
        return true;
    std::size_t framed = 0, clear_bits = 0;
    for (std::uint16_t clear : heard.clear) {
        framed += (clear & start_and_stop) == start_and_stop;
        clear_bits += static_cast<std::size_t>(std::popcount(clear));
    }
    const double bits = static_cast<double>(bytes * bits_per_byte);
    const auto near = static_cast<double>(heard.near_tone_bits);
    if (bytes < short_reading_bytes)
        return framed == bytes && clear_bits >= 0.95 * bits && near >= 0.9 * bits;
    return 2 * framed >= bytes && 2 * clear_bits >= bits && near >= 0.4 * bits;
}

}  // namespace

std::optional<segment_record> decode_segment(const fsk_segment& segment)
{
    if (segment.sums.size() < 2)
        return std::nullopt;
    segment_view view(segment);
    const double coarse = segment.coarse_start - static_cast<double>(segment.first_step);
    std::optional<double> space = space_angle(view, coarse - nominal_bit, segment.leader_angle);
    if (!space)
        return std::nullopt;
    sync_timing sync = find_sync(view, coarse, turn((segment.leader_angle + *space) / 2));
    auto [mark_tone, space_tone] = sync_tones(view, sync);
    if (!(mark_tone > space_tone)) {
        mark_tone = segment.leader_angle;
        space_tone = *space;
    }
    const double middle = (mark_tone + space_tone) / 2;
    const double distance = mark_tone - space_tone;
    const double min_level = min_tone_share * sync_level(view, sync);

    std::optional<reading> chosen;
    for (const reading_setting& setting : reading_settings) {
        reading read = read_bytes(view, sync, middle + setting.threshold_shift * distance, setting.phase_shift,
                                   min_level);
        const bool holds = sync_data_and_checksum_hold(read.bytes);
        if (holds || !chosen)
            chosen = std::move(read);
        if (holds)
            break;
    }
    if (chosen->bytes.empty())
        return std::nullopt;
    const double first = static_cast<double>(segment.first_step);
    const std::vector<heard_bit> bits = heard_bits(view, *chosen);
    const bit_scale scale = scale_of(*chosen, bits);
    const judgement heard = judge(*chosen, bits, scale);
    const reading_doubt doubt = chosen->start_bit_assumed || more_may_follow(view, *chosen, sync.bit_len, scale)
                                    ? reading_doubt::signal_lost
                                    : doubt_of_bits(*chosen, heard);
    const bool tape = sounds_like_tape(*chosen, heard);
    return segment_record{first + sync.start, first + chosen->end, sync.bit_len, std::move(chosen->bytes), doubt, tape};
}
