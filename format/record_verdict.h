// What "ok" means for a record: the one rule of each mode, for every output
// and message that calls a record ok or bad.
#pragma once

#include <cstdint>
#include <span>

// Default mode: the record's last byte equals the checksum of the bytes before it.
bool checksum_holds(std::span<const std::uint8_t> bytes);

// Rescue mode: the record begins with the two sync bytes 0x55 0x55, holds at
// least one byte after them, and its checksum holds.
bool sync_and_checksum_hold(std::span<const std::uint8_t> bytes);
