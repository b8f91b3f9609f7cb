#include "rescue_records.h"

#include "record_verdict.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using cplx = std::complex<double>;

constexpr double nominal_bit = steps_per_second / nominal_baud;
constexpr double shortest_bit = steps_per_second / 1500;  // the bit rates a record may have
constexpr double longest_bit = steps_per_second / 300;
constexpr int bits_per_byte = 10;
constexpr int sync_bits = 20;    // 0x55 0x55 framed: space and mark alternating
constexpr int leader_bits = 3;   // of the leader's tail, weighed with the sync bits
constexpr double sync_inner = 0.15;  // the sync's bits are timed on their middles
constexpr double leader_tone_bits = 24;  // of the leader, where the mark tone is measured
constexpr double tone_inner = 0.15;      // the tones are measured on the bits' middle halves
constexpr int leader_noise_bits = 16;    // of the leader, where its noise is measured
constexpr double refine_share = 0.03;    // of the bit length, either way, that the matched fit tries
constexpr double usual_share = 0.035;    // a bit length this close to the usual one is the usual one
constexpr double usual_refine_share = 0;
constexpr double refine_step = 0.001;
constexpr double max_sync_slope = 0.08;  // of the bit length, over the sync bits
constexpr double sync_slope_step = 0.02;
constexpr double close_tones = 1.0;  // radians apart per step
// A stream of records back to back is read up to this many bytes before it is cut.
constexpr std::size_t max_stream_bytes = 65536;
constexpr double space_margin = 0.35;  // radians below the leader's tone that sound like space
constexpr double min_purity = 0.45;    // a byte's bits hold a tone, not noise
constexpr double min_start_purity = 0.3;
constexpr double blurred_soft = 0.5;  // a start bit heard as mark, but not clearly
constexpr double slip_share = 0.4;    // of a bit: a start bit further off its due place ends a byte whose timing slipped
// A bit is heard clearly when its stronger tone holds this much more of the two
// tones' energy ((m - s) / (m + s) at least this), and, where its tone is this much
// under the record's, its products are coherent, a clean tone however faint; a weak
// bit that is mostly noise was lost in a dropout.
constexpr double clear_soft = 0.3;
constexpr double dropout_level = 0.1;
constexpr double lost_coherence = 0.5;        // of a weak bit's products: mostly noise
constexpr double clear_coherence_weak = 0.8;  // and a clean tone, however faint
constexpr double audible_level = 0.005;       // of the record's level: well above silence
constexpr double firm_soft = 0.5;
constexpr int fade_reach_bits = 12;  // 20 ms: a dropout that a record's end falls into
constexpr int gap_bits = 3;          // of steady mark after a record: the shortest leader
constexpr int steady_gap_bits = 12;  // of mark: longer than a stop bit and eight 1 bits
// After a record's end, as far as the gap may be looked at: a fade's reach and a byte,
// or a short leader and the next record's sync bytes.
constexpr int heard_after_end_bits = fade_reach_bits + bits_per_byte + sync_bits + 2;
constexpr double fade_level = 0.25;  // of the record's level: the tone faded
constexpr int least_alternating_bits = 16;    // of the sync bits, at the rough timing
constexpr double min_start_level = 0.004;  // of the record's: a dropout to a tenth still counts, silence not
// In noise each byte is heard again on the line through the start bits of the bytes
// read back to back around it, this many on each side (some 280 ms in all, longer than
// the swing of flutter that a line would miss; near a record's ends as many as there
// are on the shorter side, at least the least), when no start bit strays from the line
// by more than this share of a bit (as a root mean square).
constexpr std::size_t smoothing_bytes = 8;
constexpr std::size_t least_smoothing_reach = 4;
constexpr std::size_t tone_bytes = 16;  // the last bytes whose clear bits retune the filters in deep noise
constexpr double smooth_stray = 0.15;
constexpr double back_to_back_share = 0.5;  // of a bit, off a byte's length
constexpr double most_moved_share = 0.5;    // of a bit: a start bit further off the line is not on it

// Timing loop: how far each change of bit moves the bits after it, and the bit length.
// A record's sync bits this coherent sound clean; this coherent, noisy.
constexpr double clean_coherence = 0.92;
constexpr double noisy_coherence = 0.8;
constexpr double level_step = 4;
constexpr double speed_outlier = 0.05;  // a bit's tone this far off the speed tells nothing of it
constexpr double small_turn = 0.1;      // radians a step

// The angle of z, by a polynomial near the positive real axis (within 1e-5
// radians), where the bits' tones lie against the record's.
double angle_of(cplx z)
{
    if (!(z.real() > 0 && std::abs(z.imag()) <= z.real()))
        return std::arg(z);
    const double x = z.imag() / z.real(), x2 = x * x;
    return x * (0.9998660 + x2 * (-0.3302995 + x2 * (0.1801410 + x2 * (-0.0851330 + x2 * 0.0208351))));
}

// An angle below the leader's tone, in (-2 pi + wrap_slack, wrap_slack]: the space tone
// always lies below the mark, so an angle just above it is one that wrapped around.
constexpr double wrap_slack = 0.3;
double below(double angle)
{
    if (std::abs(angle) > std::numbers::pi)  // an arc tangent's needs no reduction
        angle = std::remainder(angle, 2 * std::numbers::pi);
    return angle > wrap_slack ? angle - 2 * std::numbers::pi : angle;
}

// Where bit i of a record's first bytes begins: the bit length changing steadily by
// slope over the sync bits (flutter moves it that fast), len the mean over them.
double sync_bit_begins(double start, double len, double slope, int i)
{
    if (slope == 0)  // the same, without the division that most searches would repeat
        return start + len * i;
    const double mid = sync_bits / 2.0;
    return start + len * (i + slope * (i * (i - 1) / 2.0 - mid * i) / sync_bits);
}

// The side of the midpoint between the tones that the steps' products fall on,
// positive for mark and negative for space, as running sums over a stretch of
// the track: the timing search tries thousands of bits.
class side_sums {
public:
    side_sums(const baseband_track& track, double from, double to, cplx rotation)
        : first_(static_cast<std::uint64_t>(std::max(std::floor(from), static_cast<double>(track.first()))))
    {
        const std::uint64_t last = std::min(static_cast<std::uint64_t>(std::max(0.0, std::ceil(to))), track.end());
        for (std::uint64_t k = first_; k <= std::max(last, first_); ++k)
            sums_.push_back((track.product_sum(k) * rotation).imag());
    }
    // Per step of the stretch, so that stretches of any length weigh alike.
    double side(double from, double to) const { return (at(to) - at(from)) / (to - from); }

private:
    double at(double x) const
    {
        x = std::clamp(x - static_cast<double>(first_), 0.0, static_cast<double>(sums_.size() - 1));
        auto i = static_cast<std::size_t>(x);
        if (i + 1 >= sums_.size())
            return sums_.back();
        return sums_[i] + (x - static_cast<double>(i)) * (sums_[i + 1] - sums_[i]);
    }
    std::uint64_t first_;
    std::vector<double> sums_;
};

// The space tone's angle below the mark: that of the stretches after the
// start that fall below the threshold, which starts under the mark and settles midway.
std::optional<double> space_below_mark(const baseband_track& track, double start, double mark)
{
    constexpr double window = 4;
    const double stretch_end = std::min(start + sync_bits * nominal_bit * 1.5, static_cast<double>(track.end()));
    const cplx to_mark = std::polar(1.0, -mark);
    double threshold = -space_margin;
    std::optional<double> space;
    for (int round = 0; round < 3; ++round) {
        cplx sum = 0;
        for (double x = start; x + window <= stretch_end; x += window / 2) {
            cplx w = track.products(x, x + window) * to_mark;
            if (below(std::arg(w)) < threshold)
                sum += w;
        }
        if (sum == cplx(0))
            return space;
        space = below(std::arg(sum));
        threshold = *space / 2;
    }
    return space;
}

// How well a start and bit length fit the leader's tail and the alternating sync
// bits: 1 for a perfect fit, whatever the level.
double sync_fit(const side_sums& sides, double start, double len, int bits, double level)
{
    double fit = 0;
    for (int i = -leader_bits; i < bits; ++i) {
        double s = sides.side(start + (i + sync_inner) * len, start + (i + 1 - sync_inner) * len);
        fit += (i < 0 || i % 2 != 0) ? s : -s;
    }
    return fit / ((bits + leader_bits) * level);
}

struct fit_result {
    double start;
    double len;
    double fit;
};

fit_result best_sync(const side_sums& sides, double coarse, double space_offset, double level)
{
    fit_result best{coarse, nominal_bit, -std::numeric_limits<double>::infinity()};
    // Starts from back bits before the start heard to `ahead` steps after it, in steps
    // of a share of a bit (a least step too); bit lengths in steps of a factor.
    auto search = [&](double centre, double back, double ahead, double share, double least, double len_from,
                      double len_to, double len_factor, int bits) {
        best.fit = -std::numeric_limits<double>::infinity();
        for (double len = len_from; len <= len_to; len *= len_factor)
            for (double start = centre - back * len; start <= centre + ahead; start += std::max(least, share * len)) {
                double fit = sync_fit(sides, start, len, bits, level);
                if (fit > best.fit)
                    best = {start, len, fit};
            }
        return best;
    };
    // Where the tones lie close, the start bit is heard only some bits late.
    const double back = std::abs(space_offset) < close_tones ? 6 : 2;
    const fit_result rough = search(coarse, back, 2, 1.0 / 6, 1, shortest_bit * 0.97, longest_bit * 1.03, 1.06, 8);
    const fit_result medium = search(rough.start - 1, 0, 2, 0, 0.25, rough.len * 0.97, rough.len * 1.031, 1.01, sync_bits);
    return search(medium.start - 0.25, 0, 0.5, 0, 0.0625, medium.len * 0.99, medium.len * 1.0101, 1.0025, sync_bits);
}

// The two tones' filters: the steps of a stretch, each turned back by a tone's phase
// advance, summed; the energy of each sum. Fractional ends weigh in part.
std::pair<double, double> matched(const baseband_track& track, double from, double to, const tone_filters& tones)
{
    const auto first = static_cast<std::uint64_t>(std::max(std::floor(from), static_cast<double>(track.first())));
    const auto last = static_cast<std::uint64_t>(std::min(std::ceil(to), static_cast<double>(track.end())));
    if (first >= last)
        return {0, 0};
    // Only the sums' energy counts, so each filter may start at any phase.
    cplx a = 0, b = 0, turn_a = 1, turn_b = 1;
    for (std::uint64_t k = first; k < last; ++k) {
        const double kd = static_cast<double>(k);
        const double weight = std::min(kd + 1, to) - std::max(kd, from);
        const cplx z = weight * cplx(track.at(k));
        a += z * turn_a;
        b += z * turn_b;
        turn_a *= tones.mark_turn;
        turn_b *= tones.space_turn;
    }
    return {std::norm(a), std::norm(b)};
}

// The leader's tone as its matched filter hears it over the bit before the last.
double bit_level(const baseband_track& track, const record_timing& t)
{
    const double len = t.bit_len;
    return matched(track, t.start - 2 * len, t.start - len, tone_filters(t.mark, t.space)).first / (len * len);
}

// The tape's noise as a bit's filter hears it: the space filter over the leader's
// bits, a steady mark without changes of tone to smear into it (the bit just
// before the first start bit left out).
double leader_noise(const baseband_track& track, const record_timing& t, double leader_steps)
{
    const tone_filters tones(t.mark, t.space);
    const int bits = std::min(leader_noise_bits, static_cast<int>(leader_steps / t.bit_len) - 1);
    if (bits < 2)
        return 0;
    double space = 0;
    for (int i = 0; i < bits; ++i) {
        const double to = t.start - (i + 1) * t.bit_len;
        space += matched(track, to - t.bit_len, to, tones).second;
    }
    return space / (bits * t.bit_len * t.bit_len);
}

// The tones, on the middles of the sync bits and the leader's tail, at this timing.
record_timing tones_at(const baseband_track& track, double start, double len, double mark, double space_offset,
                       double leader_steps, double slope = 0, double inner = sync_inner)
{
    record_timing timing;
    timing.start = start;
    timing.bit_len = len;
    timing.slope = slope;
    const cplx to_mark = std::polar(1.0, -mark);
    const double leader = std::min(leader_steps, leader_tone_bits * len);
    cplx mark_sum = leader > len ? track.products(start - leader, start - inner * len) : cplx(0);
    cplx space_sum = 0;
    for (int i = 0; i < sync_bits; ++i) {
        const double from = sync_bit_begins(start, len, slope, i), to = sync_bit_begins(start, len, slope, i + 1);
        cplx w = track.products(from + inner * (to - from), to - inner * (to - from));
        (i % 2 ? mark_sum : space_sum) += w;
    }
    timing.mark = mark + std::remainder(std::arg(mark_sum * to_mark), 2 * std::numbers::pi);
    timing.space = mark + below(std::arg(space_sum * to_mark));
    if (!(timing.space < timing.mark - 0.1))
        timing.space = mark + space_offset;
    timing.level = bit_level(track, timing);
    return timing;
}

// The start and bit length that fit the leader's tail and the sync bits best as the
// filters matched to the tones hear them: finer than the discriminator's fit in noise.
void refine_timing(const baseband_track& track, record_timing& timing, double share, bool clean)
{
    const tone_filters tones(timing.mark, timing.space);
    matched_sums sums(static_cast<std::uint64_t>(std::max(0.0, timing.start - (leader_bits + 1) * timing.bit_len * 1.1)));
    sums.extend(track, timing.start + (sync_bits + 1) * timing.bit_len * 1.1, tones);
    auto fit = [&](double start, double len, double slope) {
        double sum = 0;
        auto [mark_before, space_before] = sums.sums_at(sync_bit_begins(start, len, slope, -leader_bits));
        for (int i = -leader_bits; i < sync_bits; ++i) {
            auto [mark_after, space_after] = sums.sums_at(sync_bit_begins(start, len, slope, i + 1));
            const double m = std::norm(mark_after - mark_before), s = std::norm(space_after - space_before);
            const double soft = m + s > 0 ? (m - s) / (m + s) : 0;
            sum += (i < 0 || i % 2 != 0) ? soft : -soft;
            mark_before = mark_after;
            space_before = space_after;
        }
        return sum;
    };
    double best = -std::numeric_limits<double>::infinity();
    auto search = [&](double start_from, double start_to, double start_step, double len_from, double len_to,
                      double len_step, double slope_from, double slope_to, double slope_step) {
        for (double slope = slope_from; slope <= slope_to + 1e-9; slope += slope_step)
            for (double len = len_from; len <= len_to * 1.0001; len += len_step)
                for (double start = start_from; start <= start_to + 1e-9; start += start_step) {
                    const double f = fit(start, len, slope);
                    if (f > best) {
                        best = f;
                        timing.start = start;
                        timing.bit_len = len;
                        timing.slope = slope;
                    }
                }
    };
    // Coarse to fine: the bit length within share either way, then the start, then the slope.
    const double start = timing.start, len = timing.bit_len;
    const double coarse_step = std::max(share / 6, refine_step);
    search(start - 0.5, start + 0.5, 0.25, len * (1 - share), len * (1 + share), len * coarse_step, 0, 0, 1);
    const double s1 = timing.start, l1 = timing.bit_len;
    search(s1 - 0.125, s1 + 0.125, 0.0625, l1 * (1 - coarse_step), l1 * (1 + coarse_step), l1 * refine_step, 0, 0, 1);
    if (clean) {
        const double s2 = timing.start, l2 = timing.bit_len;
        search(s2 - 0.125, s2 + 0.125, 0.125, l2 * 0.997, l2 * 1.003, l2 * 0.003, -max_sync_slope, max_sync_slope,
               sync_slope_step);
    }
}

// How many bits of the two sync bytes, judged by the filters matched to the tones,
// alternate as they should.
int alternating_sync_bits(const baseband_track& track, const record_timing& timing)
{
    const tone_filters tones(timing.mark, timing.space);
    int held = 0;
    for (int i = 0; i < sync_bits; ++i) {
        const double from = timing.start + i * timing.bit_len;
        auto [m, s] = matched(track, from, from + timing.bit_len, tones);
        held += (m > s) == (i % 2 != 0);
    }
    return held;
}

// Whether every bit of the two sync bytes, judged by the filters matched to the
// tones, alternates as they do; if so, how clean the bits sound: their products'
// coherence, which noise lowers and a tone off its filter does not.
std::optional<double> sync_coherence(const baseband_track& track, const record_timing& timing)
{
    const tone_filters tones(timing.mark, timing.space);
    double coherent = 0, power = 0;
    for (int i = 0; i < sync_bits; ++i) {
        const double from = timing.start + i * timing.bit_len;
        auto [m, s] = matched(track, from, from + timing.bit_len, tones);
        if ((m > s) != (i % 2 != 0))
            return std::nullopt;
        const double inner_from = from + sync_inner * timing.bit_len, inner_to = from + (1 - sync_inner) * timing.bit_len;
        coherent += std::abs(track.products(inner_from, inner_to));
        power += track.power(inner_from, inner_to);
    }
    return power > 0 ? coherent / power : 0;
}

// A tone's phase advance per step as the summed products of bits of it heard it,
// near the one tuned to; that one where none was heard.
double heard_tone(double tuned, std::complex<double> heard)
{
    return heard == std::complex<double>(0) ? tuned : tuned + std::arg(heard * std::polar(1.0, -tuned));
}

// Whether the bits just before a start are the leader's mark: a timing a bit or two
// late, on the sync's alternation, has a space of it there.
bool mark_before(const baseband_track& track, const record_timing& timing)
{
    const tone_filters tones(timing.mark, timing.space);
    for (int i = 1; i <= leader_bits; ++i) {
        const double from = timing.start - i * timing.bit_len;
        auto [m, s] = matched(track, from, from + timing.bit_len, tones);
        if (m <= s)
            return false;
    }
    return true;
}

}  // namespace

tone_filters::tone_filters(double mark, double space)
    : mark_turn(std::polar(1.0, -mark)), space_turn(std::polar(1.0, -space))
{
}

// ---- the matched filters' sums ----

void matched_sums::extend(const baseband_track& track, double to, const tone_filters& tones)
{
    // In stretches of some steps, so that the bits of a byte seldom add any.
    constexpr std::uint64_t stretch = 4;
    constexpr std::size_t renormalise_every = 256;
    std::uint64_t k = first_ + sums_.size() - 1;
    const auto wanted = static_cast<std::uint64_t>(std::max(0.0, std::ceil(to)));
    if (k >= wanted)
        return;
    const std::uint64_t last = std::min(std::max(wanted, k + stretch), track.end());
    // Both filters at once, lane 0 the mark's and lane 1 the space's, each lane
    // doing the complex products' very operations; in locals, which the stores
    // into the sums cannot alias.
    using lanes = double __attribute__((vector_size(2 * sizeof(double))));
    const cplx mark_sum = sums_.back().mark, space_sum = sums_.back().space;
    lanes sum_re{mark_sum.real(), space_sum.real()}, sum_im{mark_sum.imag(), space_sum.imag()};
    lanes turn_re{mark_turn_.real(), space_turn_.real()}, turn_im{mark_turn_.imag(), space_turn_.imag()};
    const lanes step_re{tones.mark_turn.real(), tones.space_turn.real()};
    const lanes step_im{tones.mark_turn.imag(), tones.space_turn.imag()};
    for (; k < last; ++k) {
        const cplx z = k >= track.first() ? cplx(track.at(k)) : cplx(0);
        const lanes z_re{z.real(), z.real()}, z_im{z.imag(), z.imag()};
        sum_re += z_re * turn_re - z_im * turn_im;
        sum_im += z_re * turn_im + z_im * turn_re;
        sums_.push_back({cplx(sum_re[0], sum_im[0]), cplx(sum_re[1], sum_im[1])});
        const lanes next_re = turn_re * step_re - turn_im * step_im;
        turn_im = turn_re * step_im + turn_im * step_re;
        turn_re = next_re;
        if ((sums_.size() - 1) % renormalise_every == 0) {
            const double mark_size = std::abs(cplx(turn_re[0], turn_im[0]));
            const double space_size = std::abs(cplx(turn_re[1], turn_im[1]));
            turn_re /= lanes{mark_size, space_size};
            turn_im /= lanes{mark_size, space_size};
        }
    }
    mark_turn_ = cplx(turn_re[0], turn_im[0]);
    space_turn_ = cplx(turn_re[1], turn_im[1]);
}

std::pair<double, double> matched_sums::energies(double from, double to) const
{
    const auto [mark_to, space_to] = sums_at(to);
    const auto [mark_from, space_from] = sums_at(from);
    return {std::norm(mark_to - mark_from), std::norm(space_to - space_from)};
}

void matched_sums::forget_before(std::uint64_t from)
{
    constexpr std::uint64_t forget_every = 4096;
    if (from < first_ + forget_every)
        return;
    const auto drop = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(from - first_, sums_.size() - 1));
    sums_.erase(sums_.begin(), sums_.begin() + drop);
    first_ += static_cast<std::uint64_t>(drop);
}

// ---- the track ----

void baseband_track::append(std::span<const baseband_sample> steps)
{
    steps_.insert(steps_.end(), steps.begin(), steps.end());
    std::complex<double> product_sum = product_sums_.back();
    double power_sum = power_sums_.back();
    std::complex<double> last(last_);
    for (const baseband_sample step : steps) {
        const std::complex<double> z(step);
        product_sum += z * std::conj(last);
        power_sum += std::norm(z);
        product_sums_.push_back(product_sum);
        power_sums_.push_back(power_sum);
        last = z;
    }
    if (!steps.empty())
        last_ = steps.back();
}

void baseband_track::forget_before(std::uint64_t from)
{
    if (from <= first_)
        return;
    const std::size_t drop = static_cast<std::size_t>(std::min<std::uint64_t>(from - first_, steps_.size()));
    steps_.erase(steps_.begin(), steps_.begin() + static_cast<std::ptrdiff_t>(drop));
    product_sums_.erase(product_sums_.begin(), product_sums_.begin() + static_cast<std::ptrdiff_t>(drop));
    power_sums_.erase(power_sums_.begin(), power_sums_.begin() + static_cast<std::ptrdiff_t>(drop));
    // Started again from zero, so that no rounding residue of old sums lingers as a steady tone.
    const std::complex<double> p0 = product_sums_.front();
    const double e0 = power_sums_.front();
    for (std::complex<double>& p : product_sums_)
        p -= p0;
    for (double& e : power_sums_)
        e -= e0;
    first_ += drop;
}

template <typename T>
T baseband_track::sum_at(const std::vector<T>& sums, double x) const
{
    x = std::clamp(x - static_cast<double>(first_), 0.0, static_cast<double>(steps_.size()));
    auto i = static_cast<std::size_t>(x);
    if (i + 1 >= sums.size())
        return sums.back();
    return sums[i] + (x - static_cast<double>(i)) * (sums[i + 1] - sums[i]);
}

std::complex<double> baseband_track::products(double from, double to) const
{
    return sum_at(product_sums_, to) - sum_at(product_sums_, from);
}

double baseband_track::power(double from, double to) const
{
    return sum_at(power_sums_, to) - sum_at(power_sums_, from);
}

// ---- finding a record ----

std::optional<record_timing> find_record_timing(const baseband_track& track, double coarse_start, double mark,
                                               double leader_steps, double usual_bit_len)
{
    std::optional<double> space_offset = space_below_mark(track, coarse_start - nominal_bit, mark);
    if (!space_offset)
        return std::nullopt;
    const cplx rotation = std::polar(1.0, -(mark + *space_offset / 2));
    // The level of a bit: the products of a stretch of the leader, per step.
    const double level = std::abs(track.products(coarse_start - 3 * nominal_bit, coarse_start - nominal_bit)) /
                         (2 * nominal_bit) * std::abs(std::sin(*space_offset / 2));
    if (!(level > 0))
        return std::nullopt;
    const side_sums sides(track, coarse_start - 10 * longest_bit, coarse_start + timing_lookahead_steps, rotation);
    const fit_result sync = best_sync(sides, coarse_start, *space_offset, level);
    record_timing timing = tones_at(track, sync.start, sync.len, mark, *space_offset, std::max(leader_steps, 3 * sync.len));
    const record_timing rough = timing;
    // Most falls to space that the hunt hears in noise are no sync bytes at all: those
    // whose bits hardly alternate are dropped before the costly refinement.
    if (alternating_sync_bits(track, timing) < least_alternating_bits)
        return std::nullopt;
    const bool clean = sync_coherence(track, timing).value_or(0) >= clean_coherence;
    // In noise, the bit length that the records before kept over all their bytes is finer
    // than any that 20 bits can give, when this one's is the same within its error.
    const bool usual = !clean && std::abs(timing.bit_len / usual_bit_len - 1) < usual_share;
    if (usual)
        timing.bit_len = usual_bit_len;
    refine_timing(track, timing, usual ? usual_refine_share : refine_share, clean);
    // The tones again where the refined timing puts the bits; on a clean signal both on
    // the sync bits alone, where the tape's speed is the same for both.
    timing = tones_at(track, timing.start, timing.bit_len, mark, *space_offset, clean ? 0 : leader_steps, timing.slope,
                      tone_inner);
    // In noise a bit may turn at the refined timing where the rough one held them all:
    // the sync bytes are there, and the refined timing is still the finer.
    std::optional<double> coherence = sync_coherence(track, timing);
    if (!coherence)
        coherence = sync_coherence(track, rough);
    // A fall to space heard late, in noise, times the sync bytes a bit or two late on
    // their alternation: the record begins where the leader's mark ends.
    for (int late = 2; !coherence && late <= 4; late += 2) {
        record_timing earlier = timing;
        earlier.start -= late * timing.bit_len;
        if (mark_before(track, earlier) && (coherence = sync_coherence(track, earlier)))
            timing = earlier;
    }
    // No sync bytes, no record: the stretch is two-tone signal of another kind.
    if (!coherence)
        return std::nullopt;
    timing.coherence = *coherence;
    timing.noise = leader_noise(track, timing, leader_steps);
    return timing;
}

// ---- reading it ----

byte_reader::byte_reader(const record_timing& timing)
    : timing_(timing), gains_(gains_for(timing.coherence)), pos_(timing.start), base_len_(timing.bit_len),
      len_(timing.bit_len), tones_(timing.mark, timing.space), tuned_mark_(timing.mark),
      tuned_space_(timing.space), mark_hz_(hz_of_omega(timing.mark)), space_hz_(hz_of_omega(timing.space)),
      to_mark_(std::polar(1.0, -timing.mark)), to_space_(std::polar(1.0, -timing.space)),
      sums_(static_cast<std::uint64_t>(std::max(0.0, timing.start - 2 * timing.bit_len))),
      hears_again_(timing.coherence < clean_coherence), end_(timing.start)
{
    // At the bit length and the speed that the sync bits begin with.
    follow_speed_now(1 / (1 - timing.slope / 2));
}

byte_reader::bit_reading byte_reader::judge(const baseband_track& track, double from, double to)
{
    sums_.extend(track, to, tones_);
    auto [em, es] = sums_.energies(from, to);
    return reading_of(track, from, to, em, es);
}

// A bit's reading from its two filters' energies over the stretch.
byte_reader::bit_reading byte_reader::reading_of(const baseband_track& track, double from, double to, double em,
                                                 double es)
{
    const double power = track.power(from, to) * (to - from);
    bit_reading r;
    r.soft = em + es > 0 ? (em - es) / (em + es) : 0;
    r.purity = power > 0 ? std::max(em, es) / power : 0;
    r.mark_level = em / ((to - from) * (to - from));
    r.space_level = es / ((to - from) * (to - from));
    r.level = std::max(r.mark_level, r.space_level);
    return r;
}

// The next start bit where the byte before does not end at once: the strongest
// fall from mark to space within a bit and a half after its due time.
bool byte_reader::find_start_bit(const baseband_track& track, double due)
{
    double best = -std::numeric_limits<double>::infinity();
    double at = due;
    auto try_edges = [&](double from, double to, double step) {
        for (double x = from; x <= to; x += step) {
            double edge = judge(track, x - len_ / 2, x).soft - judge(track, x, x + len_ / 2).soft;
            if (edge > best) {
                best = edge;
                at = x;
            }
        }
    };
    try_edges(due - 0.5 * len_, due + 1.5 * len_, 0.5);
    try_edges(at - 0.5, at + 0.5, 0.125);
    if (best <= 0 || judge(track, at, at + len_).soft >= 0 || judge(track, at - len_, at).soft <= 0)
        return false;
    pos_ = at;
    return true;
}

// The timing loop's gains and how fast the tones follow the speed, from the sync bits'
// coherence: quick on a clean signal, where wow and flutter are what moves the
// bits, slow in noise, where every measurement is rough.
byte_reader::loop_gains byte_reader::gains_for(double coherence)
{
    const double clean = std::clamp((coherence - noisy_coherence) / (clean_coherence - noisy_coherence), 0.0, 1.0);
    auto between = [&](double noisy, double quick) { return noisy + clean * (quick - noisy); };
    return {between(0.2, 0.8), between(0.01, 0.05), between(0, 0.7)};
}

void byte_reader::follow_speed(double measured)
{
    // A bit's tone far off the speed is a misjudged bit, or damage: not the tape's speed.
    if (std::abs(measured / speed_ - 1) > speed_outlier)
        return;
    speed_ += gains_.speed * (measured - speed_);
    len_ = base_len_ / speed_;
    retune();
}

void byte_reader::follow_speed_now(double speed)
{
    speed_ = speed;
    len_ = base_len_ / speed_;
    retune();
}

// Where the loop does not follow the tape's speed (in deep noise, where a bit's tone
// tells it too roughly), the filters keep the tones that the sync bytes gave, which
// their ten bits of space tell only roughly: after each byte they are tuned to the
// tones that the clear bits of the last bytes sounded.
void byte_reader::follow_tones()
{
    if (gains_.speed > 0)
        return;
    const tones_heard recent = tones_over(tones_heard_.size() - std::min(tones_heard_.size(), tone_bytes), tones_heard_.size());
    mark_hz_ = hz_of_omega(heard_tone(tuned_mark_, recent.mark)) / speed_;
    space_hz_ = hz_of_omega(heard_tone(tuned_space_, recent.space)) / speed_;
    retune();
}

// The clear bits' products of bytes first..end summed, for each tone.
byte_reader::tones_heard byte_reader::tones_over(std::size_t first, std::size_t end) const
{
    tones_heard sum;
    for (std::size_t i = first; i < end; ++i) {
        sum.mark += tones_heard_[i].mark;
        sum.space += tones_heard_[i].space;
    }
    return sum;
}

void byte_reader::retune()
{
    const double mark = omega_of_hz(mark_hz_ * speed_);
    const double space = omega_of_hz(space_hz_ * speed_);
    // The filters follow each small change of speed by a turn of a tenth of a radian at
    // most, by its series (within 1e-12 of it; the sums renormalise their turns), not by
    // sine and cosine, bit after bit.
    const double dm = mark - tuned_mark_, ds = space - tuned_space_;
    auto small = [](double x) {
        const double x2 = x * x;
        return cplx(1 - x2 / 2 * (1 - x2 / 12 * (1 - x2 / 30)), x * (1 - x2 / 6 * (1 - x2 / 20 * (1 - x2 / 42))));
    };
    if (std::abs(dm) < small_turn && std::abs(ds) < small_turn) {
        tones_.mark_turn *= small(-dm);
        tones_.space_turn *= small(-ds);
    } else {
        tones_ = tone_filters(mark, space);
    }
    tuned_mark_ = mark;
    tuned_space_ = space;
}

// The same by filters of other tones, summed afresh.
byte_reader::bit_reading byte_reader::judge(const baseband_track& track, double from, double to,
                                            const tone_filters& tones) const
{
    auto [em, es] = matched(track, from, to, tones);
    return reading_of(track, from, to, em, es);
}

byte_reader::heard_bit byte_reader::hear(const baseband_track& track, double from, double len)
{
    return classify(track, from, len, judge(track, from, from + len));
}

byte_reader::heard_bit byte_reader::hear(const baseband_track& track, double from, double len,
                                         const tone_filters& tones) const
{
    return classify(track, from, len, judge(track, from, from + len, tones));
}

// How clearly a bit was heard: far enough on its side, and, where the level fell,
// still a clean tone; a weak bit that is mostly noise was lost in a dropout.
byte_reader::heard_bit byte_reader::classify(const baseband_track& track, double from, double len,
                                             const bit_reading& reading) const
{
    heard_bit h{reading, false, false};
    const bit_reading& r = h.r;
    const bool weak = r.level < dropout_level * timing_.level;
    double coherence = 1;
    if (weak) {
        const double power = track.power(from, from + len);
        coherence = power > 0 ? std::abs(track.products(from, from + len)) / power : 0;
    }
    // A weak bit still well above silence and decided firmly is no guess either
    // (the edge of a dropout blurs its products, not its tones).
    const bool audible = r.level >= audible_level * timing_.level;
    h.dropout = coherence < lost_coherence && !audible;
    h.clear = !h.dropout && std::abs(r.soft) >= clear_soft &&
              (coherence >= clear_coherence_weak || (audible && std::abs(r.soft) >= firm_soft));
    return h;
}

// The bytes whose neighbours on both sides have been read (all, at the end). The line
// is as long on both sides of a byte: one that reaches further on one side leans there.
void byte_reader::hear_again(const baseband_track& track, bool final)
{
    // A clean signal's loop follows the tape closely; its bits need no second hearing.
    if (!hears_again_) {
        heard_again_ = bytes_.size();
        return;
    }
    while (heard_again_ < bytes_.size() && (final || heard_again_ + smoothing_bytes < bytes_.size()))
        hear_again(track, heard_again_++);
}

// A byte heard again on the timing of the bytes around it: in noise the loop's
// timing wanders from bit to bit while the tape's speed holds over some bytes.
// Where it does not (wow, flutter, a gap between bytes, a start bit found late),
// the start bits stray from a line and the byte stays as first read.
void byte_reader::hear_again(const baseband_track& track, std::size_t b)
{
    auto back_to_back = [&](std::size_t i) {  // bytes i and i + 1
        return std::abs(bytes_[i + 1].start - bytes_[i].start - bits_per_byte * len_) < back_to_back_share * len_;
    };
    const std::size_t reach = std::min({smoothing_bytes, b, bytes_.size() - 1 - b});
    if (reach < least_smoothing_reach)
        return;
    const std::size_t first = b - reach, last = b + reach;
    for (std::size_t i = first; i < last; ++i)
        if (!back_to_back(i))
            return;
    // The least-squares line through their start bits, counted from this byte's.
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    const auto count = static_cast<double>(last - first + 1);
    for (std::size_t i = first; i <= last; ++i) {
        const double x = static_cast<double>(i) - static_cast<double>(b), y = bytes_[i].start - bytes_[b].start;
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double spacing = (count * sxy - sx * sy) / (count * sxx - sx * sx);
    const double offset = (sy - spacing * sx) / count;
    double squares = 0;
    for (std::size_t i = first; i <= last; ++i) {
        const double on_line = bytes_[b].start + offset + spacing * (static_cast<double>(i) - static_cast<double>(b));
        squares += (bytes_[i].start - on_line) * (bytes_[i].start - on_line);
    }
    // Both ends of the byte near where they were read: the line bends nowhere here.
    const double next_offset = offset + spacing - (bytes_[b + 1].start - bytes_[b].start);
    if (std::sqrt(squares / count) > smooth_stray * len_ || std::abs(offset) > most_moved_share * len_ ||
        std::abs(next_offset) > most_moved_share * len_)
        return;
    const double start = bytes_[b].start + offset, len = spacing / bits_per_byte;
    // The tones as the window's clear bits sounded: in noise the sync bytes' ten bits of
    // space tell that tone only roughly.
    const tones_heard window = tones_over(first, last + 1);
    const tone_filters tones(heard_tone(tuned_mark_, window.mark), heard_tone(tuned_space_, window.space));
    read_byte again = bytes_[b];
    again.value = 0;
    again.clear = again.dropout = 0;
    for (int bit = 0; bit < bits_per_byte; ++bit) {
        const heard_bit heard = hear(track, start + bit * len, len, tones);
        // A frame that does not hold on the line: the byte was read better as it was.
        if ((bit == 0 && heard.r.soft >= 0) || (bit == bits_per_byte - 1 && heard.r.soft <= 0))
            return;
        if (bit >= 1 && bit <= 8 && heard.r.soft > 0)
            again.value = static_cast<std::uint8_t>(again.value | 1u << (bit - 1));
        again.mark_level[bit] = static_cast<float>(heard.r.mark_level);
        again.space_level[bit] = static_cast<float>(heard.r.space_level);
        if (heard.dropout)
            again.dropout = static_cast<std::uint16_t>(again.dropout | 1u << bit);
        if (heard.clear)
            again.clear = static_cast<std::uint16_t>(again.clear | 1u << bit);
    }
    bytes_[b] = again;
}

double byte_reader::oldest_needed() const
{
    const double oldest = heard_again_ < bytes_.size() ? std::min(pos_, bytes_[heard_again_].start) : pos_;
    return std::max(0.0, oldest - 2 * len_);
}

bool byte_reader::read(const baseband_track& track, bool final)
{
    if (!ended_) {
        if (!read_bytes(track, final))
            return false;
        ended_ = true;
        hear_again(track, true);
    }
    // What follows the end is judged once the track holds all of it that may count.
    if (!final && static_cast<double>(track.end()) < end_ + heard_after_end_bits * len_)
        return false;
    may_go_on_ = garbled_end_ || data_follows(track);
    return true;
}

// Whether the record may go on unread. Just after a record's end lies the gap
// after it, steady mark (the next leader, longer than any run of mark in data),
// the next record's sync bytes after a short leader, or the tape's silence or
// hiss; a tone other than a clear mark right there is more of it, and so is a
// space after a short run of mark that no sync bytes follow (a misread end inside
// data), and data coming back within a few bits of a fade that the end fell into
// (a dropout), where a leader would come back as a steady mark.
bool byte_reader::data_follows(const baseband_track& track)
{
    int marks = 0;  // clear marks in a row
    bool faded = false;
    for (int bit = 0; bit < fade_reach_bits + bits_per_byte; ++bit) {
        const double from = end_ + bit * len_;
        if (from + len_ > static_cast<double>(track.end()))
            return false;
        const bit_reading r = judge(track, from, from + len_);
        const bool tone = r.level >= min_start_level * timing_.level && r.purity >= min_purity;
        if (!tone || r.level < fade_level * timing_.level) {
            if (marks > 0 || bit >= fade_reach_bits)
                return false;
            faded = true;
            continue;
        }
        if (r.soft >= clear_soft) {
            if (++marks == (faded ? bits_per_byte : steady_gap_bits))
                return false;
            continue;
        }
        if (marks < gap_bits)
            return true;
        if (r.soft <= -clear_soft)
            return !sync_begins(track, from);
    }
    return false;
}

// Whether sync bytes begin with a start bit about where a space was heard.
bool byte_reader::sync_begins(const baseband_track& track, double space_heard)
{
    record_timing next = timing_;
    next.bit_len = len_;
    next.mark = tuned_mark_;
    next.space = tuned_space_;
    for (double x = space_heard - len_; x <= space_heard + len_ / 2; x += len_ / 8) {
        next.start = x;
        if (sync_coherence(track, next))
            return true;
    }
    return false;
}

bool byte_reader::read_bytes(const baseband_track& track, bool final)
{
    // A byte and the search for the next start bit; at the end, a byte whose stop bit is at least half there.
    const double available = static_cast<double>(track.end()) - (final ? 0 : 4 * longest_bit);
    while (bytes_.size() < max_stream_bytes) {
        if (pos_ + (final ? bits_per_byte - 0.5 : bits_per_byte + 2) * len_ > available)
            return final;
        // A start bit neither where it is due nor a little later ends the record, unless
        // noise only blurred it: the byte around it ends and the next one begins as they should.
        bool blurred_start = false;
        bool slipped_before = false;  // the byte before, once this one is read
        if (!bytes_.empty()) {
            const double start_soft = judge(track, pos_, pos_ + len_).soft;
            const double due = pos_;
            if (start_soft >= 0 && find_start_bit(track, due))
                slipped_before = std::abs(pos_ - due) > slip_share * len_;
            else if (start_soft >= 0) {
                blurred_start = start_soft < blurred_soft && pos_ + 12 * len_ <= available &&
                                judge(track, pos_ + 9 * len_, pos_ + 10 * len_).soft > 0 &&
                                judge(track, pos_ + 10 * len_, pos_ + 11 * len_).soft < 0;
                if (!blurred_start)
                    return true;
            }
        }
        const bool in_sync = bytes_.size() < sync_bits / bits_per_byte;
        // The bits in turn: each change of bit moves the bits after it to where the change
        // was heard, and each bit's tone tells the tape's speed.
        const double start = pos_;
        double from = pos_;
        double purity = 0, loudness = 0;
        unsigned value = 0;
        std::uint16_t clear = 0, dropout = 0;
        std::array<float, bits_per_byte> mark_levels{}, space_levels{};
        tones_heard heard_tones;
        int previous = 0;
        double previous_level = 0;
        for (int bit = 0; bit < bits_per_byte; ++bit) {
            const heard_bit heard = hear(track, from, len_);
            const bit_reading& r = heard.r;
            purity += r.purity;
            loudness += r.level;
            mark_levels[bit] = static_cast<float>(r.mark_level);
            space_levels[bit] = static_cast<float>(r.space_level);
            const int level = r.soft > 0 ? 1 : -1;
            // A start bit of mark, or of silence: the record has ended (but in the sync
            // bytes, which were found there, however noise makes them sound now).
            if (bit == 0 && ((level > 0 && !blurred_start && !in_sync) || r.level < min_start_level * timing_.level))
                return true;
            if (bit >= 1 && bit <= 8 && level > 0)
                value |= 1u << (bit - 1);
            if (heard.dropout)
                dropout |= static_cast<std::uint16_t>(1u << bit);
            if (heard.clear) {
                clear |= static_cast<std::uint16_t>(1u << bit);
                if (hears_again_)
                    (level > 0 ? heard_tones.mark : heard_tones.space) +=
                        track.products(from + tone_inner * len_, from + (1 - tone_inner) * len_);
            }
            // A change of level as large as a dropout's edge says nothing of the timing.
            const bool even = r.level < level_step * previous_level && previous_level < level_step * r.level;
            double next = from + len_;
            if (bit > 0 && level != previous && even) {
                const double middle = judge(track, from - len_ / 2, from + len_ / 2).soft;
                const double late = std::clamp(middle * previous, -1.0, 1.0) * len_ / 4;
                next += gains_.phase * late;
                base_len_ += gains_.rate * late * speed_;
            }
            if (bit == 0 || even) {
                // The bit's tone against the record's: its phase advance off that tone's.
                const cplx product = track.products(from + sync_inner * len_, from + (1 - sync_inner) * len_);
                const double expected = hz_of_omega(level > 0 ? timing_.mark : timing_.space);
                if (product != cplx(0))
                    follow_speed(1 + angle_of(product * (level > 0 ? to_mark_ : to_space_)) * steps_per_second /
                                         (2 * std::numbers::pi * expected));
            }
            previous = level;
            previous_level = r.level;
            from = next;
        }
        // Ten bits of mark after a blurred start bit are a gap, not a byte.
        if ((purity / bits_per_byte < min_purity && !in_sync) || (blurred_start && value == 0xFF)) {
            // A byte of noise but loud where a byte was due (the timing lost, not the tape's
            // hiss after its end): the record may go on past it.
            garbled_end_ = purity / bits_per_byte < min_purity && loudness / bits_per_byte >= fade_level * timing_.level;
            return true;
        }
        if (slipped_before)
            bytes_.back().slipped = true;
        bytes_.push_back({static_cast<std::uint8_t>(value), start, clear, dropout, blurred_start, false, mark_levels, space_levels});
        if (hears_again_) {
            tones_heard_.push_back(heard_tones);
            follow_tones();
        }
        pos_ = from;
        end_ = pos_;
        hear_again(track, false);
        sums_.forget_before(static_cast<std::uint64_t>(std::max(0.0, oldest_needed())));
    }
    return true;
}

double byte_reader::mean_bit_len() const
{
    if (bytes_.size() < 2)
        return 0;
    return (bytes_.back().start - bytes_.front().start) / (static_cast<double>(bytes_.size() - 1) * bits_per_byte);
}

// ---- records back to back ----

namespace {

// The checksum of bytes from..to from the stream's running sums: the sum with
// its carries added back in is the plain sum modulo 255, kept in 1 to 255 unless 0.
std::uint8_t piece_checksum(const std::vector<std::uint64_t>& sums, std::size_t from, std::size_t to)
{
    const std::uint64_t sum = sums[to] - sums[from];
    return static_cast<std::uint8_t>(sum == 0 ? 0 : (sum - 1) % 255 + 1);
}

}  // namespace

std::vector<split_record> split_records(const std::vector<read_byte>& bytes)
{
    const std::size_t n = bytes.size();
    std::vector<std::uint64_t> sums(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i)
        sums[i + 1] = sums[i] + bytes[i].value;
    // Where a record may begin: the stream's start and every 55 55.
    std::vector<std::size_t> cuts{0};
    for (std::size_t i = 1; i + 1 < n; ++i)
        if (bytes[i].value == 0x55 && bytes[i + 1].value == 0x55)
            cuts.push_back(i);
    auto verifies = [&](std::size_t from, std::size_t to) {
        return to - from >= 4 && bytes[from].value == 0x55 && bytes[from + 1].value == 0x55 &&
               piece_checksum(sums, from, to - 1) == bytes[to - 1].value;
    };
    // Most verified pieces, then fewest pieces, over the cuts up to each one and the end.
    struct best {
        int verified = -1;
        int pieces = 0;
        std::size_t from = 0;  // index into cuts of the piece's start
    };
    cuts.push_back(n);
    std::vector<best> table(cuts.size());
    table[0] = {0, 0, 0};
    for (std::size_t j = 1; j < cuts.size(); ++j)
        for (std::size_t i = j; i-- > 0;) {
            if (table[i].verified < 0)
                continue;
            best candidate{table[i].verified + (verifies(cuts[i], cuts[j]) ? 1 : 0), table[i].pieces + 1, i};
            if (candidate.verified > table[j].verified ||
                (candidate.verified == table[j].verified && candidate.pieces < table[j].pieces))
                table[j] = candidate;
        }
    std::vector<split_record> pieces;
    for (std::size_t j = cuts.size() - 1; j > 0; j = table[j].from)
        pieces.push_back({cuts[table[j].from], cuts[j] - cuts[table[j].from]});
    std::reverse(pieces.begin(), pieces.end());
    return pieces;
}
