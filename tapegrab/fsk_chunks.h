// A stretch of two-tone signal as the "fsk " chunks of a cassette image: the
// aux the mark before its first space in ms, the body 16-bit little-endian
// durations in tenths of a millisecond, alternating, the first a space; a
// duration over 65535 as FFFF, 0 and the rest; at most 8192 bytes a chunk,
// a longer stretch going on in further chunks with aux 0.
#pragma once

#include "decoded_record.h"

#include <cstdint>
#include <vector>

struct fsk_chunk {
    std::uint16_t aux;
    std::vector<std::uint8_t> body;
    double seconds;  // where the chunk's signal begins in the recording (its aux's mark first)
    double length;   // its aux and body, in seconds
};

std::vector<fsk_chunk> fsk_chunks_of(const two_tone_stretch& stretch, std::uint32_t sample_rate);
