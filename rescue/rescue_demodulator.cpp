#include "rescue_demodulator.h"

#include "record_verdict.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <span>

namespace {

using cplx = std::complex<double>;

constexpr unsigned window_steps = 8;      // one bit at the nominal bit rate
constexpr unsigned tries_per_fall = 3;
constexpr double min_window_power = 1e-9;  // far under a tone at 0.1% of full scale
constexpr double min_coherence = 0.4;     // share of the power that a steady tone keeps in the products
constexpr std::uint32_t leader_min_steps = 12;   // 2.5 ms of whole windows: a leader of 5 ms
constexpr std::uint32_t quiet_limit_steps = 240;  // 50 ms without a tone ends a leader
constexpr double tone_margin = 0.25;  // radians off a run's tone that no longer sound like it
// How far below a leader's tone a window sounds like space: three times the spread
// of the leader's own windows, within these bounds, as the sine of the angle.
const double least_space_margin = std::sin(0.12);
const double most_space_margin = std::sin(1.0);
constexpr double leader_tone_decay = 1.0 / 240;  // 50 ms
constexpr double run_tone_decay = 1.0 / 48;  // 10 ms: the run's tone follows wow, not noise
constexpr double dropout_share = 0.3;  // a half bit under this share of the bit's level is a dropout
// A leader's tone: from 0.6 to 1.33 times the mark's nominal frequency, an
// angle within a half width of the range's middle.
const double lowest_leader = omega_of_hz(0.6 * mark_hz);
const double highest_leader = omega_of_hz(1.33 * mark_hz);
const cplx to_leader_range = std::polar(1.0, -(lowest_leader + highest_leader) / 2);
const double leader_range_cosine = std::cos((highest_leader - lowest_leader) / 2);
const double tone_margin_cosine = std::cos(tone_margin);
constexpr std::uint64_t kept_steps = 128;  // before the oldest step still needed
constexpr std::uint64_t forget_every = 65536;
constexpr std::size_t max_record_bytes = 8192;
constexpr std::size_t usual_record_bytes = 16;
constexpr double bits_per_byte = 10;

// Whether u's angle lies within the angle whose cosine is given, either way of 0
// (without the arc tangent, which would cost as much as all the rest of a step).
bool within(cplx u, double cosine)
{
    const double bound = cosine * cosine * std::norm(u);
    const double re2 = u.real() * u.real();
    return cosine >= 0 ? u.real() >= 0 && re2 >= bound : u.real() >= 0 || re2 <= bound;
}

constexpr std::uint16_t start_and_stop = 1u | 1u << 9;
constexpr std::size_t short_reading_bytes = 32;
constexpr std::size_t least_verified_tape_bytes = 8;
constexpr double clear_share = 0.95;

// log I0(x), the modified Bessel function's logarithm, by the polynomials of
// Abramowitz and Stegun (9.8.1, 9.8.2): within 2e-7 of it.
double log_bessel_i0(double x)
{
    if (x < 3.75) {
        const double t = (x / 3.75) * (x / 3.75);
        return std::log(1 + t * (3.5156229 + t * (3.0899424 + t * (1.2067492 + t * (0.2659732 + t * (0.0360768 + t * 0.0045813))))));
    }
    const double t = 3.75 / x;
    return x - 0.5 * std::log(x) +
           std::log(0.39894228 + t * (0.01328592 + t * (0.00225319 + t * (-0.00157565 + t * (0.00916281 +
                    t * (-0.02057706 + t * (0.02635537 + t * (-0.01647633 + t * 0.00392377))))))));
}

// The chance that each bit of a record was misread, from its two matched filters:
// each hears a tone of random phase in Gaussian noise, the bit's own at the
// record's amplitude (less where its byte is fainter) or the share of it that leaks
// into the other tone's filter. The amplitude and the noise come from the means of
// the stronger and the weaker filter over the record. Below this chance a bit is as
// good as certain.
constexpr double negligible_chance = 1e-12;
constexpr double clear_odds = 50;  // e^-50: far below it
constexpr double faded_share = 0.5;  // of its byte's amplitude
constexpr double faded_level = 0.1;  // of the record's level: a bit's tone that faded
constexpr double fade_edge_chance = 0.05;  // at least, of a bit beside a fade
constexpr double least_noise_share = 0.001;  // of the weaker filter's energy: a clean signal's noise is not nil
constexpr double misfit_share = 0.5;  // of the stronger filter's amplitude, beyond the leak
constexpr double misfit_odds = 16;    // e^-16: noise gives the weaker filter that much nearly never

// A record's noise as its bits' filters hear it.
struct bit_noise {
    double leak;        // of a tone's filter output into the other tone's filter
    double amplitude;   // of a bit's tone through its filter
    double tape_noise;  // the noise alone
    double own_share;   // of a bit's own tone that the weaker filter hears beside the leak
    // The noise beside a bit whose stronger filter hears level.
    double of(double level) const { return tape_noise + own_share * level; }
};

// What the weaker filter hears beside the other tone's leak and the tape's noise
// (measured on the leader, where no change of tone smears into it) scales with the
// bit's own tone: its edges. A faint bit (in a dropout) hears the tape's noise alone.
bit_noise noise_of_reading(std::span<const read_byte> read, const record_timing& timing)
{
    double weaker = 0, stronger = 0;
    std::size_t heard = 0;
    for (const read_byte& b : read)
        for (std::size_t k = 0; k < b.mark_level.size(); ++k)
            if (!(b.dropout & 1u << k)) {
                weaker += std::min(b.mark_level[k], b.space_level[k]);
                stronger += std::max(b.mark_level[k], b.space_level[k]);
                ++heard;
            }
    if (heard > 0) {
        weaker /= static_cast<double>(heard);
        stronger /= static_cast<double>(heard);
    }
    const double apart = timing.mark - timing.space;
    bit_noise n{};
    n.leak = std::abs(std::sin(timing.bit_len * apart / 2) / (timing.bit_len * std::sin(apart / 2)));
    const double power = std::max(0.0, (stronger - weaker) / (1 - n.leak * n.leak));
    const double leaked = n.leak * n.leak * power;
    n.amplitude = std::sqrt(power);
    n.tape_noise =
        std::max(least_noise_share * weaker, (timing.noise > 0 ? std::min(timing.noise, weaker) : weaker) - leaked);
    n.own_share = stronger > 0 ? std::max(0.0, weaker - leaked - n.tape_noise) / stronger : 0;
    return n;
}

// A byte's own amplitude, where it is fainter than the record's (a fade, a dropout
// setting in): over all its bits, so that noise on one bit does not count twice.
double byte_amplitude(const bit_noise& noise, const read_byte& b)
{
    double level = 0;
    for (std::size_t k = 0; k < b.mark_level.size(); ++k)
        level += std::max(b.mark_level[k], b.space_level[k]);
    level /= static_cast<double>(b.mark_level.size());
    return std::min(noise.amplitude, std::sqrt(std::max(0.0, level - noise.of(level))));
}

double error_chance(const bit_noise& n, const read_byte& b, double byte_amplitude, std::uint32_t k)
{
    const double m = std::sqrt(static_cast<double>(b.mark_level[k])), s = std::sqrt(static_cast<double>(b.space_level[k]));
    const double high = std::max(m, s), low = std::min(m, s);
    const double noise = n.of(high * high);
    if (!(noise > 0))
        return 0.0;
    // The weaker filter hears, beyond the leak of the bit's tone, much of what the stronger
    // does, far more than noise gives: the bit fits neither tone (its filters off the tape's
    // speed, a tone between them), and the model's odds mean nothing. Its chance is the
    // weaker filter's share.
    const double beyond_leak = low - n.leak * high;
    if (beyond_leak > misfit_share * high && beyond_leak * beyond_leak > misfit_odds * noise)
        return low * low / (m * m + s * s);
    // A bit far fainter than its byte faded (a dropout's edge): its own tone is all it has.
    const double a = 2 * (high < faded_share * byte_amplitude ? high : byte_amplitude) / noise;
    // A bit heard clearly enough is settled by the bounds x - log(2 pi x) / 2 <= log I0(x) <= x
    // (the logarithm bounded first by the exponent of its argument, which most bits settle on).
    const double margin = a * (high - low - n.leak * high);
    const double spread = 2 * std::numbers::pi * a * high;
    int exponent = 0;
    std::frexp(spread, &exponent);
    if (margin - 0.5 * std::numbers::ln2 * exponent > clear_odds || margin - 0.5 * std::log(spread) > clear_odds)
        return negligible_chance * 1e-6;
    const double odds = std::abs(log_bessel_i0(a * m) + log_bessel_i0(n.leak * a * s) - log_bessel_i0(n.leak * a * m) -
                                 log_bessel_i0(a * s));
    return 1 / (1 + std::exp(odds));
}

// The frame bits that faded and were not heard clearly (a clean tone however faint).
std::uint32_t faded_bits(const read_byte& byte, const record_timing& timing)
{
    std::uint32_t faded = 0;
    for (std::uint32_t k = 0; k < byte.mark_level.size(); ++k)
        if (std::max(byte.mark_level[k], byte.space_level[k]) < faded_level * timing.level && !(byte.clear & 1u << k))
            faded |= 1u << k;
    return faded;
}

// Certain when, given what its bits sounded like and that the checksum held on
// the tape, the reading is all but surely right: its likeliest reading with the
// checksum holding, which may set a bit or two heard faintly. A byte whose start or
// stop bit lies in a dropout may be misframed, and all its data bits are unknown,
// as are bits in a dropout; a reading that may go on unread is never certain. Bits
// heard through noise may yet be vouched for by another reading; bits in a dropout
// may not (what reads them reads the same silence).
void judge_reading(std::span<const read_byte> read, const record_timing& timing, bool may_go_on, rescued_record& out)
{
    const bit_noise noise = noise_of_reading(read, timing);
    std::vector<doubtful_bit> doubtful;
    double unseen = 0;  // the chance that a bit taken as read was not
    bool lost = may_go_on;
    bool faded_somewhere = false;
    for (std::size_t b = 0; b < read.size(); ++b) {
        const read_byte& byte = read[b];
        // A start bit that noise blurred, its byte framed by the bytes around it, leaves
        // the byte's bits as well heard as they were.
        const bool framed = (byte.dropout & start_and_stop) == 0;
        lost = lost || byte.start_assumed || !framed || (byte.dropout & 0x1FEu) != 0;
        // A stop bit heard as space, or the next start bit well off where it was due: the
        // timing slipped inside the byte, and its bits may each be their neighbour's,
        // however clearly they sounded.
        const bool slipped = byte.slipped || byte.mark_level[9] <= byte.space_level[9];
        const double heard_amplitude = byte_amplitude(noise, byte);
        // A faded bit may hold anything that the noise made of it; the bits beside it,
        // which the fade's edge blurs, are in some doubt however they sounded.
        const std::uint32_t faded = faded_bits(byte, timing);
        const std::uint32_t beside = (faded << 1 | faded >> 1) & ~faded;
        faded_somewhere = faded_somewhere || faded != 0 || byte.dropout != 0;
        for (std::uint32_t k = 0; k < 8; ++k) {
            double chance =
                !framed || slipped || (faded & 2u << k) || (byte.dropout & 2u << k) ? 0.5
                                                                                     : error_chance(noise, byte, heard_amplitude, k + 1);
            if (beside & 2u << k)
                chance = std::max(chance, fade_edge_chance);
            if (chance < negligible_chance)
                unseen += chance;
            else
                doubtful.push_back({static_cast<std::uint32_t>(b * 8 + k), chance});
        }
    }
    likeliest_reading likeliest = likeliest_with_checksum(out.bytes, doubtful);
    // A short reading is mended by no checksum: a blip of data read out of some longer
    // signal, it holds one now and then. Nor is a reading that faded anywhere: there the
    // bits' chances are guesses, and a mend that leans on them may make two errors three.
    const bool mended = likeliest.bytes != out.bytes;
    if (!may_go_on && !(mended && (read.size() < short_reading_bytes || faded_somewhere)) &&
        likeliest.wrong_chance + unseen <= (mended ? certain_mended_wrong_chance : certain_wrong_chance)) {
        for (std::size_t i = 0; i < out.bytes.size(); ++i)
            out.bits_mended += static_cast<std::uint32_t>(std::popcount(static_cast<unsigned>(out.bytes[i] ^ likeliest.bytes[i])));
        out.bytes = std::move(likeliest.bytes);
        out.doubt = reading_doubt::none;
    } else {
        out.doubt = lost ? reading_doubt::signal_lost : reading_doubt::uncertain_bits;
    }
}

// A steady two-tone signal: a record of some length read from its sync bytes on;
// a short one only when every byte of it is framed and nearly every bit clear
// (music and clicks make such blips now and then), and more than the sync pattern.
bool sounds_like_tape(std::span<const read_byte> read)
{
    if (read.size() < 3)
        return false;
    if (read.size() >= short_reading_bytes)
        return true;
    // Nothing but the sync pattern is two notes alternating, not a record.
    if (std::all_of(read.begin(), read.end(), [](const read_byte& b) { return b.value == 0x55; }))
        return false;
    std::size_t framed = 0, clear_bits = 0;
    for (const read_byte& b : read) {
        framed += (b.clear & start_and_stop) == start_and_stop;
        clear_bits += static_cast<std::size_t>(std::popcount(b.clear));
    }
    return framed == read.size() && clear_bits >= clear_share * 10 * static_cast<double>(read.size());
}

}  // namespace

rescue_demodulator::rescue_demodulator(std::uint32_t sample_rate, std::uint32_t signal_rate, bool keeps_stretches)
    : sample_rate_(sample_rate), mixer_(signal_rate)
{
    if (keeps_stretches)
        spans_.emplace();
}

void rescue_demodulator::push(std::span<const float> signal, std::vector<rescued_record>& found)
{
    steps_.clear();
    mixer_.push(signal, steps_);
    notched_.clear();
    notch_.push(steps_, notched_);
    track_.append(notched_);
    take_steps(found, false);
}

void rescue_demodulator::finish(std::vector<rescued_record>& found)
{
    notched_.clear();
    notch_.finish(notched_);
    track_.append(notched_);
    take_steps(found, true);
    if (spans_)
        spans_->finish();
}

std::uint64_t rescue_demodulator::recording_sample(double step) const
{
    return static_cast<std::uint64_t>(std::llround(std::max(0.0, step * sample_rate_ / steps_per_second)));
}

std::vector<two_tone_stretch> rescue_demodulator::take_stretches()
{
    std::vector<two_tone_stretch> out;
    if (!spans_)
        return out;
    for (const tone_span& span : spans_->take()) {
        two_tone_stretch stretch;
        for (const tone_run& run : span.runs)
            stretch.runs.push_back({recording_sample(run.start), run.mark});
        stretch.end = recording_sample(span.end);
        out.push_back(std::move(stretch));
    }
    return out;
}

// A record still to come has its leader in the one being followed, or in a run of
// mark going on or still to begin (one begun right after a record reaches back to
// that record's trailing mark), and its start after that; a stretch still to come
// begins where the one held does, or later.
std::uint64_t rescue_demodulator::settled() const
{
    double step = static_cast<double>(hunt_) - window_steps;
    if (mark_run_ > 0)
        step = std::min(step, static_cast<double>(mark_run_start_) + 1 - window_steps / 2.0);
    if ((mark_run_ > 0 ? mark_run_start_ : hunt_) <= resumed_at_ + window_steps)
        step = std::min(step, trailing_mark_start_);
    if (state_ != state::hunting)
        step = std::min(step, leader_start_);
    if (const std::optional<double> held = spans_ ? spans_->held_from() : std::nullopt)
        step = std::min(step, *held);
    // Some room for the rounding of steps to samples.
    return recording_sample(step - window_steps);
}

void rescue_demodulator::take_steps(std::vector<rescued_record>& found, bool final)
{
    while (true) {
        if (state_ == state::reading) {
            if (!reader_->read(track_, final))
                break;
            end_record(found);
            continue;
        }
        if (state_ == state::pending) {
            if (!final && static_cast<double>(track_.end()) < coarse_start_ + timing_lookahead_steps)
                break;
            std::optional<record_timing> timing =
                find_record_timing(track_, coarse_start_, std::arg(leader_tone_), coarse_start_ - leader_start_, usual_bit_len_);
            if (timing) {
                if (spans_)
                    spans_->cut(leader_start_);
                reader_.emplace(*timing);
                state_ = state::reading;
            } else {
                state_ = state::leader;
            }
            continue;
        }
        if (hunt_ < track_.first() + window_steps)
            hunt_ = track_.first() + window_steps;
        if (hunt_ >= track_.end())
            break;
        hunt_step(hunt_++);
    }
    forget_old_steps();
}

void rescue_demodulator::hunt_step(std::uint64_t k)
{
    if (spans_)
        spans_->step(track_, k, last_mark_, last_space_);
    const double to = static_cast<double>(k + 1);
    const cplx window = track_.products(k + 1 - window_steps, k + 1);
    const double window_power = track_.power(k + 1 - window_steps, k + 1);
    const cplx product = track_.products(k, k + 1);
    const bool tone = window_power > min_window_power &&
                      std::norm(window) >= min_coherence * min_coherence * window_power * window_power;
    const bool in_range = tone && within(window * to_leader_range, leader_range_cosine);

    // A steady tone has no half bit that strays from the run's tone, so data never
    // passes for a leader; a half bit much weaker than the bit around it (a dropout
    // setting in) does not count.
    const cplx half = track_.products(k + 1 - window_steps / 2, k + 1);
    const bool strays = mark_run_ > 0 && !within(half * std::conj(mark_run_tone_), tone_margin_cosine);
    const bool weak = 4 * std::norm(half) < dropout_share * dropout_share * std::norm(window);
    const bool mark = (in_range && (!strays || weak)) || (mark_run_ > 0 && weak);
    if (mark) {
        if (mark_run_ == 0) {
            mark_run_start_ = k;
            mark_run_tone_ = window / static_cast<double>(window_steps);
        }
        ++mark_run_;
        mark_run_tone_ += run_tone_decay * (product - mark_run_tone_);
    } else {
        mark_run_ = 0;
    }
    quiet_ = tone ? 0 : quiet_ + 1;

    switch (state_) {
    case state::hunting:
        if (mark_run_ >= leader_min_steps) {
            state_ = state::leader;
            // The run began once most of a window was steady tone; right after a record,
            // with that record's stop bit and trailing 1 bits.
            leader_start_ = static_cast<double>(mark_run_start_) + 1 - window_steps / 2.0;
            if (mark_run_start_ <= resumed_at_ + window_steps)
                leader_start_ = std::min(leader_start_, trailing_mark_start_);
            leader_tone_ = mark_run_tone_;
            leader_spread_ = least_space_margin * least_space_margin;
            fell_ = false;
            falls_seen_ = 0;
        }
        break;
    case state::leader: {
        // The window's angle off the leader's tone, as its sine (no arc tangent: this runs
        // through every leader), the margin likewise.
        const cplx u = window * std::conj(leader_tone_);
        const double norm = std::norm(u);
        const double off = norm > 0 ? u.imag() / std::sqrt(norm) : 0;
        const double margin = std::clamp(3 * std::sqrt(leader_spread_), least_space_margin, most_space_margin);
        // A fall to space, heard on two steps in a row: noise seldom falls so far for so long.
        const bool falls = tone && !weak && (off < -margin || (u.real() < 0 && u.imag() < 0));
        // A few tries for each fall, a bit apart: a fall that holds no record is data, or
        // noise, to its end.
        below_leader_ = falls ? below_leader_ + 1 : 0;
        if (falls) {
            // Falls of a bit or more, more than one, that held no record were other signal
            // (one alone may be a click): the leader is the next steady run of mark.
            if (below_leader_ == window_steps)
                ++falls_seen_;
            fell_ = falls_seen_ > 1;
            if (below_leader_ % window_steps == 2 && below_leader_ < tries_per_fall * window_steps) {
                coarse_start_ = to - 2.5;
                state_ = state::pending;
            }
        } else if (mark) {
            // Only a long run follows the leader's tone: short ones are data's marks.
            if (mark_run_ >= leader_min_steps && fell_) {
                fell_ = false;
                falls_seen_ = 0;
                leader_start_ = static_cast<double>(mark_run_start_) + 1 - window_steps / 2.0;
            }
            if (mark_run_ >= leader_min_steps) {
                leader_tone_ += leader_tone_decay * (product - leader_tone_);
                leader_spread_ += leader_tone_decay * (off * off - leader_spread_);
            }
        } else if (quiet_ > quiet_limit_steps) {
            state_ = state::hunting;
        }
        break;
    }
    default:
        break;
    }
}

// The record or records just read go out, each record of a stream read back to back on its own.
void rescue_demodulator::end_record(std::vector<rescued_record>& found)
{
    const byte_reader& reader = *reader_;
    const std::vector<read_byte>& bytes = reader.bytes();
    const double len = reader.bit_len();
    bool settles_bit_len = false;
    for (const split_record& piece : split_records(bytes)) {
        for (std::size_t from = piece.first_byte; from < piece.first_byte + piece.bytes; from += max_record_bytes) {
            const std::size_t to = std::min(from + max_record_bytes, piece.first_byte + piece.bytes);
            rescued_record out;
            const double start = bytes[from].start;
            const double end = to < bytes.size() ? bytes[to].start : reader.end();
            out.position = recording_sample(start);
            out.seconds = static_cast<double>(out.position) / sample_rate_;
            out.end = recording_sample(end);
            double leader_steps = start - leader_start_;
            if (from > 0) {
                // Back to back: the stop bit and the trailing 1 bits of the byte before.
                unsigned ones = 1;
                for (unsigned v = bytes[from - 1].value; v & 0x80; v = (v << 1) & 0xFF)
                    ++ones;
                leader_steps = ones * len;
            }
            out.leader_ms = static_cast<std::uint32_t>(std::max(0.0, leader_steps * 1000 / steps_per_second));
            // The bit rate over the record's bytes: finer than the sync bytes alone give.
            const double spacing = to - from > 1 ? (bytes[to - 1].start - start) / static_cast<double>(to - 1 - from)
                                                 : bits_per_byte * reader.timing().bit_len;
            out.bit_rate = static_cast<std::uint32_t>(std::lround(steps_per_second * bits_per_byte / spacing));
            for (std::size_t i = from; i < to; ++i)
                out.bytes.push_back(bytes[i].value);
            judge_reading(std::span(bytes).subspan(from, to - from), reader.timing(),
                          to == bytes.size() && reader.may_go_on(), out);
            // A short reading of some bytes that verifies is a record, however noisy its bits.
            out.sounds_like_tape = sounds_like_tape(std::span(bytes).subspan(from, to - from)) ||
                                   (out.bytes.size() >= least_verified_tape_bytes && verified(out.bytes, out.doubt));
            out.leader_start = recording_sample(start - leader_steps);
            settles_bit_len = settles_bit_len || (verified(out.bytes, out.doubt) && out.bytes.size() >= usual_record_bytes);
            found.push_back(std::move(out));
        }
    }
    // A record of some length that verifies sets the bit length the next ones most likely have.
    if (settles_bit_len)
        usual_bit_len_ = reader.mean_bit_len();
    hunt_ = std::max(hunt_, static_cast<std::uint64_t>(std::max(0.0, std::floor(reader.end()))));
    resumed_at_ = hunt_;
    last_mark_ = reader.timing().mark;
    last_space_ = reader.timing().space;
    trailing_mark_start_ = reader.end();
    if (!bytes.empty())
        for (unsigned v = bytes.back().value; v & 0x80; v = (v << 1) & 0xFF)
            trailing_mark_start_ -= len;
    trailing_mark_start_ -= len;
    reader_.reset();
    state_ = state::hunting;
    mark_run_ = 0;
    quiet_ = 0;
}

void rescue_demodulator::forget_old_steps()
{
    double needed = static_cast<double>(hunt_) - window_steps;
    if (state_ == state::pending)
        needed = std::min(needed, coarse_start_);
    if (state_ == state::reading)
        needed = std::min(needed, reader_->oldest_needed());
    const double oldest = std::max(0.0, needed - static_cast<double>(kept_steps));
    const auto from = static_cast<std::uint64_t>(oldest);
    if (from > track_.first() + forget_every)
        track_.forget_before(from);
}
