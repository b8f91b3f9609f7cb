// Cassette images made by the tapewav tests, and the leader a decoder
// measures before each record of such an image.
#pragma once

#include "tape_synth.h"

#include <cstdint>
#include <string>
#include <vector>

struct image_chunk {
    std::string type;
    std::uint32_t aux;
    std::vector<std::uint8_t> payload;
};

inline std::string image_bytes(const std::vector<image_chunk>& chunks)
{
    std::string out;
    for (const image_chunk& c : chunks) {
        out += c.type;
        for (std::uint32_t field : {static_cast<std::uint32_t>(c.payload.size()), c.aux}) {
            out.push_back(static_cast<char>(field & 0xFF));
            out.push_back(static_cast<char>((field >> 8) & 0xFF));
        }
        out.append(c.payload.begin(), c.payload.end());
    }
    return out;
}

// FUJI, baud and a data chunk per record.
inline std::vector<image_chunk> image_of(const std::vector<tape_record>& records,
                                         const std::string& description = "TAPE")
{
    std::vector<image_chunk> chunks{{"FUJI", 0, {description.begin(), description.end()}}, {"baud", 600, {}}};
    for (const tape_record& r : records)
        chunks.push_back({"data", r.leader_ms, r.bytes});
    return chunks;
}

// Stop bit plus the 1 bits that end a byte (most significant first on tape).
inline unsigned trailing_mark_bits(std::uint8_t last)
{
    unsigned n = 1;
    for (int bit = 7; bit >= 0 && (last >> bit & 1); --bit)
        ++n;
    return n;
}

// The unbroken mark a decoder measures as a record's leader: its own leader
// plus the stop bit and top 1 bits of the record before, sent at before_baud.
inline double measured_leader_ms(std::uint32_t leader_ms, const std::vector<std::uint8_t>& before,
                                 std::uint32_t before_baud = 600)
{
    double ms = leader_ms;
    if (!before.empty())
        ms += trailing_mark_bits(before.back()) * 1000.0 / before_baud;
    return ms;
}
