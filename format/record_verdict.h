// What "ok" means for a record: the one rule of each mode, for every output
// and message that calls a record ok or bad.
#pragma once

#include "decoded_record.h"

#include <cstdint>
#include <span>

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

// Whether the checksum would show any misreading of the doubtful bits (bit i
// being bit i % 8 of byte i / 8, the checksum byte's own included): false when
// some of them, read wrongly together, would still leave it holding.
bool checksum_shows_any_error_in(std::span<const std::uint8_t> bytes, std::span<const std::uint32_t> doubtful_bits);
