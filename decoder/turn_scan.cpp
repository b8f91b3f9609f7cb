#include "turn_scan.h"

#if defined(__SSE2__)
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

// The window of samples[base] to samples[base + 63]; the predecessor of the
// first is extreme.
turn_window find_turns(const std::uint8_t* samples, std::uint32_t base, std::uint32_t extreme)
{
    turn_window w{true, base, 0, 0, 0, 0};
    const std::uint8_t* window = samples + base;
#if defined(__SSE2__)
    const __m128i zeros = _mm_setzero_si128();
    const __m128i fulls = _mm_set1_epi8(-1);
    for (std::uint32_t c = 0; c < lanes; c += 16) {
        __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + c));
        __m128i before = c == 0 ? _mm_or_si128(_mm_slli_si128(now, 1), _mm_cvtsi32_si128(static_cast<int>(extreme)))
                                : _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + c - 1));
        auto bits = [c](__m128i v) {
            return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v))) << c;
        };
        w.not_above |= bits(_mm_cmpeq_epi8(_mm_max_epu8(now, before), before));
        w.not_below |= bits(_mm_cmpeq_epi8(_mm_min_epu8(now, before), before));
        w.zero |= bits(_mm_cmpeq_epi8(now, zeros));
        w.full |= bits(_mm_cmpeq_epi8(now, fulls));
    }
#else
    std::uint32_t before = extreme;
    for (std::uint32_t k = 0; k < lanes; ++k) {
        std::uint32_t s = window[k];
        w.not_above |= std::uint64_t{s <= before} << k;
        w.not_below |= std::uint64_t{s >= before} << k;
        w.zero |= std::uint64_t{s == 0} << k;
        w.full |= std::uint64_t{s == 255} << k;
        before = s;
    }
#endif
    return w;
}

}  // namespace

std::uint32_t turn_scan(const std::uint8_t* samples, std::uint32_t from, std::uint32_t limit,
                        std::uint32_t min_period_len, period_walk& walk, turn_window& window)
{
    bool rising = walk.rising != 0;
    std::uint32_t extreme = walk.extreme;
    std::uint32_t counted = walk.counted;
    std::uint32_t p = from;
    while (p < limit) {
        // A window found earlier serves if extreme is the sample before p, or
        // a turn's reset value, which the masks of 0 and 255 stand in for.
        bool after_reset = rising ? extreme == 0 : extreme == 255;
        std::uint32_t k = p - window.base;
        bool reuse = window.valid && p > window.base && k < lanes && (after_reset || extreme == samples[p - 1]);
        if (!reuse) {
            window = find_turns(samples, p, extreme);
            k = 0;
        }
        std::uint64_t after_turn = reuse && after_reset ? std::uint64_t{1} << k : 0;
        const std::uint32_t held = limit - window.base < lanes ? limit - window.base : lanes;
        const std::uint64_t in_window = held == lanes ? ~std::uint64_t{0} : (std::uint64_t{1} << held) - 1;
        while (k < held) {
            std::uint64_t turns = rising ? (window.not_above & ~after_turn) | (window.zero & after_turn)
                                         : (window.not_below & ~after_turn) | (window.full & after_turn);
            turns &= in_window & (~std::uint64_t{0} << k);
            if (turns == 0) {
                extreme = samples[window.base + held - 1];  // consumed last, no turn since
                counted += held - k;
                break;
            }
            std::uint32_t turn = static_cast<std::uint32_t>(__builtin_ctzll(turns));
            counted += turn - k;
            if (rising && counted > min_period_len) {
                walk = period_walk{0, 255, counted};
                return window.base + turn;  // the period ends here, the sample not consumed
            }
            ++counted;
            rising = !rising;
            extreme = rising ? 0 : 255;
            k = turn + 1;
            after_turn = k < lanes ? std::uint64_t{1} << k : 0;
        }
        p = window.base + held;
    }
    walk = period_walk{static_cast<std::uint8_t>(rising), extreme, counted};
    return p;
}
