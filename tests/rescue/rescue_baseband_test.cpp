#include "rescue_baseband.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

std::vector<float> tone(std::uint32_t rate, double hz, std::size_t count)
{
    std::vector<float> samples(count);
    for (std::size_t n = 0; n < count; ++n)
        samples[n] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(n) / rate));
    return samples;
}

std::vector<baseband_sample> steps_of(std::uint32_t rate, const std::vector<float>& samples, std::size_t block)
{
    step_mixer mixer(rate);
    std::vector<baseband_sample> steps;
    for (std::size_t i = 0; i < samples.size(); i += block)
        mixer.push(std::span(samples).subspan(i, std::min(block, samples.size() - i)), steps);
    return steps;
}

class step_mixer_at : public ::testing::TestWithParam<std::uint32_t> {};

// Whatever the rate, and however the samples come in blocks: a step for each
// 1/4800 s, each tone (the tape's two, slow and fast) turning by its own phase
// advance from step to step, at the level the step's span gives it.
TEST_P(step_mixer_at, gives_each_tone_its_phase_advance_whatever_the_blocks)
{
    const std::uint32_t rate = GetParam();
    for (double hz : {space_hz, mark_hz, space_hz * 0.8, mark_hz * 1.2}) {
        const std::vector<float> samples = tone(rate, hz, rate);  // a second
        const std::vector<baseband_sample> steps = steps_of(rate, samples, samples.size());
        ASSERT_EQ(steps.size(), static_cast<std::size_t>(steps_per_second)) << hz << " Hz";
        for (std::size_t block : {1, 7, 61, 997})
            EXPECT_EQ(steps_of(rate, samples, block), steps) << hz << " Hz in blocks of " << block;
        // Over the second: the image of the tone's negative frequency beats against it, and
        // leans the mean turn a little where the tone lies far off the centre.
        std::complex<double> turns = 0;
        double level = 0;
        for (std::size_t k = 1; k < steps.size(); ++k) {
            turns += std::complex<double>(steps[k]) * std::conj(std::complex<double>(steps[k - 1]));
            level += std::abs(steps[k]) / static_cast<double>(steps.size() - 1);
        }
        EXPECT_NEAR(std::arg(turns), std::remainder(omega_of_hz(hz), 2 * std::numbers::pi), 0.1) << hz << " Hz";
        // A step sums what four samples at the working rate sum (1 for this tone at the
        // centre); a tone off the centre loses a little to the step's span.
        auto sinc = [](double x) { return std::sin(std::numbers::pi * x) / (std::numbers::pi * x); };
        EXPECT_NEAR(level, sinc((hz - baseband_centre_hz) / steps_per_second), 0.05) << hz << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P(rates, step_mixer_at, ::testing::Values(19200, 22050, 44056, 44100, 48000, 96000, 192000));

// At the working rate a step is the plain sums of its four samples.
TEST(step_mixer, at_the_working_rate_sums_four_samples_a_quarter_turn_apart)
{
    const std::vector<float> samples{0.5f, -0.25f, 0.125f, 1.0f, -1.0f, 0.75f, 0.0f, 0.3f};
    const std::vector<baseband_sample> steps = steps_of(static_cast<std::uint32_t>(working_rate), samples, 3);
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0], baseband_sample(0.5f - 0.125f, 1.0f + 0.25f));
    EXPECT_EQ(steps[1], baseband_sample(-1.0f - 0.0f, 0.3f - 0.75f));
}

}  // namespace
