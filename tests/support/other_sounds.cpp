/*
 * Makes test sounds that are not tapes: random but repeatable music, and white noise. For music a
 * seeded generator first picks tempo and key, then goes bar by bar, listing notes and mixing drum
 * hits straight into the output; the notes are added afterwards and the whole is scaled down if
 * too loud. All random choices come from the one generator in sequence, so adding or moving a draw
 * changes the music that follows for the same seed.
 */
#include "other_sounds.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <random>

namespace {

enum class wave { sine, saw, square, organ };

struct note {
    double start;      // seconds
    double length;     // seconds
    double hz;
    double level;      // peak
    wave shape;
    double vibrato;    // depth as a fraction of the frequency, at 5.5 Hz
};

// Key 69 is 440 Hz and 12 keys make an octave, so key 57 gives 220 Hz.
double midi_hz(int key) { return 440 * std::pow(2.0, (key - 69) / 12.0); }

// Every shape stays within -1 to 1; the organ's three partials are divided by 1.8, the sum of
// their weights.
double shaped(wave shape, double phase)  // phase in cycles, 0 to 1
{
    constexpr double two_pi = 2 * std::numbers::pi;
    switch (shape) {
    case wave::sine: return std::sin(two_pi * phase);
    case wave::saw: return 2 * phase - 1;
    case wave::square: return phase < 0.5 ? 1 : -1;
    case wave::organ:
        return (std::sin(two_pi * phase) + 0.5 * std::sin(2 * two_pi * phase) + 0.3 * std::sin(3 * two_pi * phase)) /
               1.8;
    }
    return 0;
}

// Adds the note to what out already holds. The part beyond the end of out is cut off, and a note
// that starts there adds nothing.
void play(const note& n, std::uint32_t rate, std::vector<double>& out)
{
    const auto first = static_cast<std::size_t>(n.start * rate);
    const auto last = std::min(out.size(), static_cast<std::size_t>((n.start + n.length) * rate));
    double phase = 0;
    for (std::size_t i = first; i < last; ++i) {
        const double t = static_cast<double>(i - first) / rate;
        const double left = n.length - t;
        // Attack, decay to a sustained level, release.
        double envelope = t < 0.01 ? t / 0.01 : 0.7 + 0.3 * std::exp(-(t - 0.01) / 0.1);
        // The release covers the last 50 ms, even of a shorter note: one of 25 ms peaks 10 ms in,
        // at 0.015 / 0.05 = 0.3 of its level.
        if (left < 0.05)
            envelope *= left / 0.05;
        const double hz = n.hz * (1 + n.vibrato * std::sin(2 * std::numbers::pi * 5.5 * t));
        out[i] += n.level * envelope * shaped(n.shape, phase);
        // The phase is summed step by step, so vibrato bends the pitch without a jump in the wave;
        // dropping the whole cycles keeps it in the range shaped needs.
        phase += hz / rate;
        phase -= std::floor(phase);
    }
}

// A drum hit: a falling sine (kick) or a burst of noise, bright or not.
void hit(double start, bool kick, bool bright, double level, std::uint32_t rate, std::mt19937& random,
         std::vector<double>& out)
{
    std::normal_distribution<double> gauss(0, 1);
    const auto first = static_cast<std::size_t>(start * rate);
    const auto last = std::min(out.size(), first + static_cast<std::size_t>(0.25 * rate));
    double phase = 0, previous = 0;
    for (std::size_t i = first; i < last; ++i) {
        const double t = static_cast<double>(i - first) / rate;
        double s;
        if (kick) {
            s = std::sin(2 * std::numbers::pi * phase) * std::exp(-t / 0.08);
            // The pitch falls from 120 Hz towards 40 Hz and is near 69 Hz after 30 ms. A kick
            // draws no random numbers.
            phase += (40 + 80 * std::exp(-t / 0.03)) / rate;
        } else {
            const double g = gauss(random);
            // Subtracting the previous value weakens the low frequencies, which makes the burst
            // bright.
            s = (bright ? g - previous : g) * std::exp(-t / (bright ? 0.03 : 0.07));
            previous = g;
        }
        out[i] += level * s;
    }
}

}  // namespace

std::vector<double> synthetic_music(std::uint32_t rate, double seconds, std::uint32_t seed)
{
    std::mt19937 random(seed);
    auto uniform = [&](double from, double to) { return std::uniform_real_distribution<double>(from, to)(random); };
    auto pick = [&](int from, int to) { return std::uniform_int_distribution<int>(from, to)(random); };
    std::vector<double> out(static_cast<std::size_t>(seconds * rate), 0.0);

    const double beat = uniform(0.3, 0.5);
    const int root = pick(40, 52);
    const int steps[] = {0, 2, 3, 5, 7, 9, 10};  // a minor scale with a major sixth
    // Seven degrees make an octave: degree 9 is root + 12 + 3. Degrees must not be negative.
    auto scale_key = [&](int degree) { return root + 12 * (degree / 7) + steps[degree % 7]; };
    const wave bright[] = {wave::saw, wave::square, wave::organ};

    std::vector<note> notes;
    // The last bar may run past the end; play and hit cut it there.
    for (double bar = 0; bar < seconds; bar += 4 * beat) {
        const int chord = pick(0, 6);
        notes.push_back({bar, 4 * beat, midi_hz(scale_key(chord) - 12), 0.12, wave::saw, 0});
        // Every other scale degree from the chord's own makes a triad, an octave above the root's
        // register and two above the bass.
        for (int voice = 0; voice < 3; ++voice)
            notes.push_back({bar, 4 * beat, midi_hz(scale_key(chord + 2 * voice) + 12), 0.05, bright[pick(0, 2)], 0});
        // The melody: notes of a half, one or two beats, bright, with vibrato.
        for (double t = bar; t < bar + 4 * beat;) {
            const double length = beat * std::array<double, 3>{0.5, 1, 2}[static_cast<std::size_t>(pick(0, 2))];
            // Braces evaluate their items from left to right, which fixes the order of the draws.
            // Degree 34 over the highest root gives key 110, about 4.7 kHz.
            notes.push_back({t, length, midi_hz(scale_key(pick(14, 34))), 0.12, bright[pick(0, 2)], uniform(0, 0.008)});
            t += length;
        }
        // Now and then a whistle high in the tone band, often leaping or trilling between two pitches.
        if (pick(0, 2) == 0) {
            const double hz = uniform(3500, 6500);
            // The second pitch can lie between 2450 and 9100 Hz.
            const double other = hz * uniform(0.7, 1.4);
            const double start = bar + beat * pick(0, 2);
            if (pick(0, 1) == 0) {
                notes.push_back({start, beat, hz, 0.1, wave::sine, uniform(0, 0.01)});
                notes.push_back({start + beat, beat, other, 0.1, wave::sine, 0});
            } else {
                // Seconds per pitch, 25 to 83 ms.
                const double trill = 1 / uniform(12, 40);
                for (double t = start; t < start + 2 * beat; t += 2 * trill) {
                    notes.push_back({t, trill, hz, 0.1, wave::sine, 0});
                    notes.push_back({t + trill, trill, other, 0.1, wave::sine, 0});
                }
            }
        }
        for (int b = 0; b < 4; ++b) {
            const double t = bar + b * beat;
            // Kicks fall on the first and third beat, dull noise on the others, and a quiet bright
            // burst halfway between beats.
            hit(t, b % 2 == 0, false, b % 2 == 0 ? 0.3 : 0.12, rate, random, out);
            hit(t + beat / 2, false, true, 0.05, rate, random, out);
        }
    }
    for (const note& n : notes)
        play(n, rate, out);

    double peak = 0;
    for (double s : out)
        peak = std::max(peak, std::abs(s));
    // Loud music is only scaled down, never up: a peak of 1.7 halves every sample. Scaling the
    // whole keeps the wave's shape, which clipping would not.
    if (peak > 0.85)
        for (double& s : out)
            s *= 0.85 / peak;
    return out;
}

// With a mean of 0 the standard deviation is the rms level, which must be above 0. Samples are not
// limited to full scale.
std::vector<double> white_noise(std::uint32_t rate, double seconds, double rms, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> gauss(0, rms);
    std::vector<double> out(static_cast<std::size_t>(seconds * rate));
    for (double& s : out)
        s = gauss(random);
    return out;
}
