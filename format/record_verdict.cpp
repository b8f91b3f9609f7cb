#include "record_verdict.h"

#include "record_checksum.h"

#include <algorithm>
#include <bitset>

bool checksum_holds(std::span<const std::uint8_t> bytes)
{
    return !bytes.empty() && record_checksum(bytes.data(), static_cast<std::uint32_t>(bytes.size())) == bytes.back();
}

bool begins_with_sync_bytes(std::span<const std::uint8_t> bytes)
{
    return bytes.size() >= 2 && bytes[0] == 0x55 && bytes[1] == 0x55;
}

bool sync_data_and_checksum_hold(std::span<const std::uint8_t> bytes)
{
    return bytes.size() >= 4 && begins_with_sync_bytes(bytes) &&
           std::any_of(bytes.begin() + 2, bytes.end() - 1, [](std::uint8_t b) { return b != 0x55; }) &&
           checksum_holds(bytes);
}

bool verified(std::span<const std::uint8_t> bytes, reading_doubt doubt)
{
    return doubt == reading_doubt::none && sync_data_and_checksum_hold(bytes);
}

// The end-around-carry sum is the bytes' sum modulo 255 (but for telling 0
// from 255). A misread bit k moves the sum by +-2^k (the checksum byte's own
// moves the other side): the errors go unseen exactly when the moves of some
// of the doubtful bits add up to 0 modulo 255. The sums reachable by subsets
// are followed as a set of residues.
bool checksum_shows_any_error_in(std::span<const std::uint8_t> bytes, std::span<const std::uint32_t> doubtful_bits)
{
    constexpr unsigned modulus = 255;
    std::bitset<modulus> reachable;
    for (std::uint32_t bit : doubtful_bits) {
        const std::size_t byte = bit / 8;
        const unsigned weight = 1u << (bit % 8);
        const bool set = (bytes[byte] & weight) != 0;
        const bool raises = set == (byte + 1 == bytes.size());  // a data bit read 0, or a checksum bit read 1
        const unsigned move = raises ? weight : modulus - weight;
        std::bitset<modulus> moved = (reachable << move) | (reachable >> (modulus - move));
        moved.set(move);
        reachable |= moved;
        if (reachable.test(0))
            return false;
    }
    return true;
}
