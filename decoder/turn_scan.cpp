#include "turn_scan.h"

// Hosts without SSE2 (ARM) build the masks in a plain loop; TURN_SCAN_PORTABLE
// builds that loop here too, so that the tests hold it to the literal walk.
#if defined(__SSE2__) && !defined(TURN_SCAN_PORTABLE)
#define TURN_SCAN_SSE2
#include <emmintrin.h>
#endif

// Why the walk is exact. The literal detector compares each sample s with
// extreme: while rising, s > extreme is kept and becomes extreme, anything else
// is a turn; while falling, the same with s < extreme. So extreme is always
// either the sample consumed just before s, or the value a turn reset it to (0
// after a turn at a minimum, 255 after one at a maximum), and only for the
// first sample after a turn. The walk therefore looks up, for 64 samples at
// once, "not above its predecessor", "not below its predecessor", "is 0" and
// "is 255", the first lane comparing with extreme itself, and finds each turn
// as the first set bit from where it stands: a rising walk turns at the first
// sample not above its predecessor, or at once on a 0 right after a turn; a
// falling walk at the first sample not below it, or at once on a 255. Every
// sample before a turn is consumed; the turning sample is consumed too, except
// at a maximum with more than min_period_len samples counted, which ends the
// period. Nothing else changes the state, so the walk repeats the literal
// detector's every step.

namespace {

constexpr std::uint32_t lanes = 64;
static_assert(scan_overrun >= lanes);

// Where samples[0] to samples[63] turn, the predecessor of samples[0] being
// extreme.
struct turn_masks {
    std::uint64_t not_above;  // bit k: samples[k] <= its predecessor
    std::uint64_t not_below;  // bit k: samples[k] >= its predecessor
    std::uint64_t zero;       // bit k: samples[k] == 0
    std::uint64_t full;       // bit k: samples[k] == 255
};

turn_masks find_turns(const std::uint8_t* samples, std::uint32_t extreme)
{
    turn_masks m{};
#if defined(TURN_SCAN_SSE2)
    const __m128i zeros = _mm_setzero_si128();
    const __m128i fulls = _mm_set1_epi8(-1);
    for (std::uint32_t c = 0; c < lanes; c += 16) {
        __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + c));
        __m128i before = c == 0 ? _mm_or_si128(_mm_slli_si128(now, 1), _mm_cvtsi32_si128(static_cast<int>(extreme)))
                                : _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + c - 1));
        auto bits = [c](__m128i v) {
            return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v))) << c;
        };
        m.not_above |= bits(_mm_cmpeq_epi8(_mm_max_epu8(now, before), before));
        m.not_below |= bits(_mm_cmpeq_epi8(_mm_min_epu8(now, before), before));
        m.zero |= bits(_mm_cmpeq_epi8(now, zeros));
        m.full |= bits(_mm_cmpeq_epi8(now, fulls));
    }
#else
    std::uint32_t before = extreme;
    for (std::uint32_t k = 0; k < lanes; ++k) {
        std::uint32_t s = samples[k];
        m.not_above |= std::uint64_t{s <= before} << k;
        m.not_below |= std::uint64_t{s >= before} << k;
        m.zero |= std::uint64_t{s == 0} << k;
        m.full |= std::uint64_t{s == 255} << k;
        before = s;
    }
#endif
    return m;
}

}  // namespace

std::uint32_t turn_scan(const std::uint8_t* samples, std::uint32_t from, std::uint32_t limit,
                        std::uint32_t min_period_len, period_walk& walk, std::uint32_t* ends)
{
    std::uint32_t found = 0;
    bool rising = walk.rising != 0;
    std::uint32_t extreme = walk.extreme;
    std::int64_t start = static_cast<std::int64_t>(from) - walk.counted;  // where the period began
    for (std::uint32_t base = from; base < limit; base += lanes) {
        const std::uint32_t held = limit - base < lanes ? limit - base : lanes;
        const turn_masks m = find_turns(samples + base, extreme);
        const std::uint64_t open = held == lanes ? ~std::uint64_t{0} : (std::uint64_t{1} << held) - 1;
        const std::uint64_t not_above = m.not_above & open, not_below = m.not_below & open;
        const std::uint64_t zero = m.zero & open, full = m.full & open;
        // Lane 0 compares with extreme; after a turn, the search goes on from
        // the lane after it (from that lane itself at a period's end), which
        // compares with the reset value, the lanes after that with their
        // predecessors.
        std::uint64_t from_lane = 1;  // the first lane still to examine, a bit; 0 past the last
        std::uint64_t turns = rising ? not_above : not_below;
        while (turns != 0) {
            std::uint64_t at = turns & (0 - turns);
            std::int64_t turn = base + __builtin_ctzll(at);
            if (rising && turn - start > static_cast<std::int64_t>(min_period_len)) {
                ends[found++] = static_cast<std::uint32_t>(turn);
                start = turn;  // not consumed: it begins the next period, falling from 255
                rising = false;
                from_lane = at;
            } else {
                rising = !rising;
                from_lane = at << 1;
            }
            turns = ((rising ? not_above : not_below) & (0 - (from_lane << 1))) | ((rising ? zero : full) & from_lane);
        }
        extreme = (from_lane & open) != 0 ? samples[base + held - 1]  // consumed last, no turn since
                                          : (rising ? 0 : 255);
    }
    walk = period_walk{static_cast<std::uint8_t>(rising), extreme,
                       static_cast<std::uint32_t>(static_cast<std::int64_t>(limit > from ? limit : from) - start)};
    return found;
}
