/*
 * Feeds tapes to the rescue decoder for tests: a rendered first channel, clamped to full scale,
 * goes through one demodulator block by block, and a recording goes through the whole decode.
 */
#include "tape_signal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>

tape_signal render_signal(const std::vector<tape_record>& records, const tape_options& options)
{
    tape_signal signal;
    signal.rate = options.rate;
    std::vector<std::vector<double>> channels = render_tape_samples(records, options, &signal.timeline);
    for (double s : channels.front())
        signal.samples.push_back(static_cast<float>(std::clamp(s, -1.0, 1.0)));
    return signal;
}

std::vector<rescued_record> demodulate(const tape_signal& signal, std::size_t block)
{
    rescue_demodulator demodulator(signal.rate, signal.rate);
    std::vector<rescued_record> found;
    std::span<const float> rest(signal.samples);
    while (!rest.empty()) {
        // The last block may be shorter; block must be at least 1, since 0 would never shorten
        // rest.
        std::size_t n = std::min(block, rest.size());
        demodulator.push(rest.first(n), found);
        rest = rest.subspan(n);
    }
    demodulator.finish(found);
    return found;
}

std::vector<rescued_record> rescue_file(const std::string& path)
{
    sound_reader reader(path);
    std::vector<rescued_record> found;
    if (reader.is_open())
        found = rescue_readings(reader);
    // A file that did not open gives an empty list and is reported here.
    EXPECT_EQ(reader.error(), "");
    return found;
}
