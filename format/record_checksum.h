// The checksum a tape record carries as its last byte: the sum of the bytes
// before it with end-around carry (a carry out of the top bit is added back in).
#pragma once

#include <cstdint>
#include <span>

// The checksum of a record whose bytes before the checksum are these.
std::uint8_t tape_checksum(std::span<const std::uint8_t> bytes);

// The checksum of all bytes but the last, which a record carries as its checksum.
std::uint32_t record_checksum(const std::uint8_t* bytes, std::uint32_t count);
