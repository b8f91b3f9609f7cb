// The body of an "fsk " chunk: durations of alternating space and mark, the
// first a space, each 16-bit little-endian in units of 0.1 ms. An odd last
// byte is no duration.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

constexpr std::uint32_t fsk_tenths_per_ms = 10;

inline std::size_t fsk_duration_count(std::span<const std::uint8_t> body)
{
    return body.size() / 2;
}

// Duration i, in tenths of a millisecond.
inline std::uint32_t fsk_duration(std::span<const std::uint8_t> body, std::size_t i)
{
    return body[2 * i] | static_cast<std::uint32_t>(body[2 * i + 1]) << 8;
}

inline bool fsk_duration_is_space(std::size_t i)
{
    return i % 2 == 0;
}

// All durations together, in tenths of a millisecond.
inline std::uint64_t fsk_total_tenths(std::span<const std::uint8_t> body)
{
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < fsk_duration_count(body); ++i)
        total += fsk_duration(body, i);
    return total;
}
