#include "rescue_records.h"

#include "record_verdict.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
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
    double tone_level(double from, double to) const { return std::abs(sum(from, to)) / (to - from); }
    // Positive on the mark side of the threshold turned by rotation, negative on the space side.
    double side(double from, double to, cplx rotation) const { return (sum(from, to) * rotation).imag(); }
    // The same as a share of the stretch's power, so that a dropout weighs as much as the rest.
    double soft(double from, double to, cplx rotation) const
    {
        double power = at(powers_, to) - at(powers_, from);
        return power > 0 ? side(from, to, rotation) / power : 0;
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

struct reading {
    std::vector<std::uint8_t> bytes;
    double end;  // step just after the last byte's stop bit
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
    std::vector<std::uint8_t> bytes;
    double pos = timing.start;
    double len = timing.bit_len;
    double end = pos;
    while (bytes.size() < max_record_bytes && pos + (bits_per_byte - 1) * len <= view.length()) {
        auto tone_in = [&](int bit) {
            return view.tone_level(pos + (bit + inner_from) * len, pos + (bit + inner_to) * len) >= min_level;
        };
        auto dropout_inside = [&] {
            return tone_in(bits_per_byte - 1) && tone_in(bits_per_byte) && bit_soft(pos, bits_per_byte, len) < 0;
        };
        if (bit_soft(pos, 0, len) >= 0 || !(tone_in(0) || dropout_inside()))
            break;
        end = pos + bits_per_byte * len;
        unsigned byte = 0;
        for (int bit = 1; bit <= 8; ++bit)
            if (bit_soft(pos, bit, len) > 0)
                byte |= 1u << (bit - 1);
        bytes.push_back(static_cast<std::uint8_t>(byte));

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
        // a start bit lost in a dropout, and the bytes go on back to back.
        if (bit_soft(next, 0, len) >= 0 && bit_soft(due, bits_per_byte, len) < 0 &&
            bit_soft(due, 2 * bits_per_byte - 1, len) > 0)
            next = due;
        double measured = (next - pos) / bits_per_byte;
        if (std::abs(measured - len) < 0.04 * len)
            len += byte_timing_gain * (measured - len);
        pos = next;
    }
    return {std::move(bytes), end};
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

    std::optional<segment_record> plain;
    for (const reading_setting& setting : reading_settings) {
        reading read = read_bytes(view, sync, middle + setting.threshold_shift * distance, setting.phase_shift,
                                   min_level);
        bool good = sync_and_checksum_hold(read.bytes);
        const double first = static_cast<double>(segment.first_step);
        if (good || !plain)
            plain = segment_record{first + sync.start, first + read.end, sync.bit_len, std::move(read.bytes), good};
        if (good)
            break;
    }
    if (plain->bytes.empty())
        return std::nullopt;
    return plain;
}
