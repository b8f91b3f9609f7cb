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
// from 255). A misread bit k moves the data's sum less the checksum by +-2^k
// (the checksum byte's own the other way): a set of misreadings leaves the
// checksum holding when its moves add up to what the reading lacks, modulo 255.
// Over the doubtful bits in turn, for each residue: the summed odds of the sets
// of misreadings that reach it, and the likeliest of them.
likeliest_reading likeliest_with_checksum(std::span<const std::uint8_t> bytes, std::span<const doubtful_bit> doubtful)
{
    constexpr unsigned modulus = 255;
    likeliest_reading out{std::vector<std::uint8_t>(bytes.begin(), bytes.end()), 1};
    if (bytes.empty())
        return out;
    unsigned lack = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
        lack += bytes[i];
    lack = (modulus - (lack + modulus - bytes.back() % modulus) % modulus) % modulus;

    std::vector<double> odds(modulus, 0), likeliest(modulus, 0), next_odds(modulus), next_likeliest(modulus);
    odds[0] = likeliest[0] = 1;
    std::vector<std::bitset<modulus>> flipped(doubtful.size());
    std::vector<unsigned> moves(doubtful.size());
    for (std::size_t d = 0; d < doubtful.size(); ++d) {
        const std::size_t byte = doubtful[d].bit / 8;
        const unsigned weight = 1u << (doubtful[d].bit % 8);
        const bool raises = ((bytes[byte] & weight) != 0) == (byte + 1 == bytes.size());  // a data bit read 0, a checksum bit read 1
        const unsigned move = raises ? weight : modulus - weight;
        moves[d] = move;
        const double p = std::clamp(doubtful[d].error_chance, 0.0, 0.5);
        const double q = p / (1 - p);
        double largest = 0;
        for (unsigned r = 0; r < modulus; ++r) {
            const unsigned from = (r + modulus - move) % modulus;
            next_odds[r] = odds[r] + q * odds[from];
            const double with_flip = q * likeliest[from];
            flipped[d][r] = with_flip > likeliest[r];
            next_likeliest[r] = std::max(likeliest[r], with_flip);
            largest = std::max(largest, next_odds[r]);
        }
        // Many bits not heard at all: the odds are kept in range together.
        if (largest > 1e200)
            for (unsigned r = 0; r < modulus; ++r) {
                next_odds[r] /= largest;
                next_likeliest[r] /= largest;
            }
        odds.swap(next_odds);
        likeliest.swap(next_likeliest);
    }
    if (!(odds[lack] > 0))
        return out;
    for (std::size_t d = doubtful.size(), r = lack; d-- > 0;)
        if (flipped[d][r]) {
            out.bytes[doubtful[d].bit / 8] ^= static_cast<std::uint8_t>(1u << (doubtful[d].bit % 8));
            r = (r + modulus - moves[d]) % modulus;
        }
    // Residue 0 holds both sums 0 and 255, which the checksum tells apart.
    if (!checksum_holds(out.bytes))
        return {std::vector<std::uint8_t>(bytes.begin(), bytes.end()), 1};
    // A reading that is no whole record as written (cut short, misframed, of no
    // checksum at all) lacks any residue alike: the checksum speaks for it only as
    // far as few residues are as easily reached as the one it lacked.
    const auto as_easy = static_cast<double>(
        std::count_if(odds.begin(), odds.end(), [&](double o) { return o >= odds[lack] * (1 - 1e-9); }));
    out.wrong_chance = std::max(0.0, 1 - likeliest[lack] / odds[lack]) + not_whole_record_chance * as_easy / modulus;
    return out;
}
