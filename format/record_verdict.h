// What "ok" means for a record: the one rule of each mode, for every output
// and message that calls a record ok or bad.
#pragma once

#include "decoded_record.h"

#include <cstdint>
#include <span>
#include <vector>

// Default mode: the record's last byte equals the checksum of the bytes before it.
bool checksum_holds(std::span<const std::uint8_t> bytes);

// The record begins with the two sync bytes 0x55 0x55.
bool begins_with_sync_bytes(std::span<const std::uint8_t> bytes);

// Rescue mode's record: the two sync bytes, at least one byte between them and
// the checksum, more than the sync pattern (some byte before the checksum is not
// 0x55, as an endless alternation of the tones reads), and its checksum holds.
bool sync_data_and_checksum_hold(std::span<const std::uint8_t> bytes);

// Rescue mode's ok: such a record, read with certainty.
bool verified(std::span<const std::uint8_t> bytes, reading_doubt doubt);

// A bit of a reading that may have been misread (bit i % 8 of byte i / 8, the
// checksum byte's own included), and the chance that it was, from what was heard.
struct doubtful_bit {
    std::uint32_t bit;
    double error_chance;  // at most 0.5: a bit not heard at all
};

// The reading a record most likely had, given what its bits sounded like and that
// its checksum held on the tape, and the chance that it is still wrong.
struct likeliest_reading {
    std::vector<std::uint8_t> bytes;
    double wrong_chance = 1;
};

// Over the misreadings of the doubtful bits that leave the checksum holding: the
// likeliest, and the chance that it is wrong (one minus its share of all of them,
// and the chance that the reading is no whole record). The bits not named are
// taken as read; the chance that any of them was not is the caller's to add.
likeliest_reading likeliest_with_checksum(std::span<const std::uint8_t> bytes, std::span<const doubtful_bit> doubtful);

// How often a reading with sync bytes is no whole record as written, in a bad recording.
constexpr double not_whole_record_chance = 0.01;
// A reading this unlikely to be wrong is certain; a reading that its checksum
// mends, which leans harder on the chances of its faint bits, only this unlikely.
constexpr double certain_wrong_chance = 1e-3;
constexpr double certain_mended_wrong_chance = 3e-4;
