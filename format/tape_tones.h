// The tones and the bit rate of an Atari cassette tape at its nominal speed:
// mark (1 bits, the leader) and space (0 bits), 600 baud.
#pragma once

#include <cstdint>

constexpr double mark_hz = 5327;
constexpr double space_hz = 3995;
constexpr std::uint32_t nominal_baud = 600;
