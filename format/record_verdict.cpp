#include "record_verdict.h"

#include "record_checksum.h"

bool checksum_holds(std::span<const std::uint8_t> bytes)
{
    return !bytes.empty() && record_checksum(bytes.data(), static_cast<std::uint32_t>(bytes.size())) == bytes.back();
}

bool sync_and_checksum_hold(std::span<const std::uint8_t> bytes)
{
    return bytes.size() >= 3 && bytes[0] == 0x55 && bytes[1] == 0x55 && checksum_holds(bytes);
}
