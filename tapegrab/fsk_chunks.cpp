/*
 * Converts a stretch of mark and space runs into chunks of 16-bit durations in tenths of a
 * millisecond. A mark at the start becomes the first chunk's aux in milliseconds instead of a
 * duration, so the list begins with a space. Only the first run's tone is looked at; the others
 * are taken to alternate. Without a space run no chunk results.
 */
#include "fsk_chunks.h"

#include "cas_image.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr std::uint32_t longest_duration = 0xFFFF;

}  // namespace

std::vector<fsk_chunk> fsk_chunks_of(const two_tone_stretch& stretch, std::uint32_t sample_rate)
{
    // Each edge rounded to a tenth of a millisecond, each duration the difference, so
    // that no rounding builds up along the stretch.
    auto tenths = [&](std::uint64_t sample) {
        return static_cast<std::uint64_t>(std::llround(static_cast<double>(sample) * 10000 / sample_rate));
    };
    std::size_t first = 0;
    std::uint64_t lead_ms = 0;
    if (!stretch.runs.empty() && stretch.runs.front().mark) {
        first = 1;
        const std::uint64_t lead_end = first < stretch.runs.size() ? stretch.runs[first].sample : stretch.end;
        const std::uint64_t from = tenths(stretch.runs.front().sample), to = tenths(lead_end);
        // Adding 5 rounds to the nearest millisecond: 126 tenths give 131 / 10 = 13.
        lead_ms = (to > from ? to - from + 5 : 0) / 10;
    }
    std::vector<std::uint32_t> durations;
    for (std::size_t i = first; i < stretch.runs.size(); ++i) {
        const std::uint64_t end = i + 1 < stretch.runs.size() ? stretch.runs[i + 1].sample : stretch.end;
        const std::uint64_t from = tenths(stretch.runs[i].sample), to = tenths(end);
        std::uint64_t d = to > from ? to - from : 0;
        // A zero for the opposite tone keeps the alternation: 70000 becomes 65535, 0, 4465.
        while (d > longest_duration) {
            durations.push_back(longest_duration);
            durations.push_back(0);
            d -= longest_duration;
        }
        durations.push_back(static_cast<std::uint32_t>(d));
    }
    // Chunks of whole pairs, so that each begins with a space.
    constexpr std::size_t per_chunk = chunk_buf_size / 2;
    std::vector<fsk_chunk> chunks;
    double seconds = static_cast<double>(stretch.runs.empty() ? stretch.end : stretch.runs.front().sample) / sample_rate;
    for (std::size_t at = 0; at < durations.size(); at += per_chunk) {
        const std::uint16_t aux = static_cast<std::uint16_t>(at == 0 ? std::min<std::uint64_t>(lead_ms, 0xFFFF) : 0);
        fsk_chunk c{aux, {}, seconds, aux / 1000.0};
        for (std::size_t i = at; i < std::min(durations.size(), at + per_chunk); ++i) {
            // Low byte first: 1000 (0x03E8) is stored as E8 03.
            c.body.push_back(static_cast<std::uint8_t>(durations[i] & 0xFF));
            c.body.push_back(static_cast<std::uint8_t>(durations[i] >> 8));
            c.length += durations[i] / 10000.0;
        }
        seconds += c.length;
        chunks.push_back(std::move(c));
    }
    return chunks;
}
