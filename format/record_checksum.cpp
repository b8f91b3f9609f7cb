/*
 * Adds bytes into an eight-bit checksum with end-around carry.
 */
#include "record_checksum.h"

std::uint8_t tape_checksum(std::span<const std::uint8_t> bytes)
{
    unsigned sum = 0;
    for (std::uint8_t b : bytes) {
        sum += b;
        // 0xFF + 0x02 = 0x101 becomes 0x02.
        if (sum > 0xFF)
            sum = (sum & 0xFF) + 1;
    }
    return static_cast<std::uint8_t>(sum);
}

std::uint32_t record_checksum(const std::uint8_t* bytes, std::uint32_t count)
{
    // Leaves out the last byte; at 0, count - 1 would wrap.
    return count > 0 ? tape_checksum(std::span(bytes, count - 1)) : 0;
}
