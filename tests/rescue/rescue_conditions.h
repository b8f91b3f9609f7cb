// The recordings on which the rescue decoder must read every record exactly,
// shared by the tests of the decoder and those of the built program.
#pragma once

#include "tape_synth.h"

#include <cstdint>
#include <ostream>
#include <vector>

struct condition {
    const char* name;
    tape_options options;
};

inline void PrintTo(const condition& c, std::ostream* out) { *out << c.name; }

std::vector<condition> exact_conditions();

// Short standard records keep each case fast; the first leader is long, as on a real tape.
std::vector<tape_record> test_records(std::uint32_t count, std::uint32_t seed);

tape_options at(std::uint32_t rate, std::uint16_t bits);

template <typename Change>
tape_options changed(tape_options options, Change change)
{
    change(options);
    return options;
}
