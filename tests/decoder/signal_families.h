// Kinds of signal that the period detector meets, or that trip it up, as the
// sample data of a recording, drawn from a seeded generator so that a failure
// repeats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

struct signal_family {
    const char* name;
    // The data chunk's bytes: at most length samples (a tape may be shorter)
    // of the given width, for a recording at the given rate.
    std::string (*make)(std::mt19937& random, std::size_t length, std::uint32_t rate, std::uint16_t bits);
};

inline void PrintTo(const signal_family& f, std::ostream* os) { *os << f.name; }

// Random bytes, constant levels (0, 1, 128, 254 and 255), square waves, flat
// tops and bottoms, clipped tones, random walks, and a synthetic tape last.
const std::vector<signal_family>& signal_families();
const signal_family& tape_family();

// The 8-bit samples the stream makes of the data: 8-bit bytes as they are,
// 16-bit samples s as s / 256 + 128 (the division truncating).
std::vector<std::uint8_t> stream_samples(std::uint16_t bits, const std::string& data);
