// The merge of rescue mode: the records of the default decode and those of
// the rescue decoder, one list in tape order. Good default records stay as
// they are; a good rescued record takes the place of the default's bad ones
// where it lies, or fills a stretch where the default found none; what
// neither reads well stays, so that nothing is lost.
#pragma once

#include "rescue_demodulator.h"

#include <cstdint>
#include <vector>

// A record as the default decode found it.
struct default_record {
    std::uint64_t position;   // sample where its first start bit begins
    std::uint64_t leader_ms;
    std::vector<std::uint8_t> bytes;
};

struct merged_record {
    std::uint64_t position;
    std::uint64_t leader_ms;
    std::vector<std::uint8_t> bytes;
    bool good;     // begins 0x55 0x55 and its checksum verifies
    bool rescued;  // read by the rescue decoder
};

// rescued_records as rescue_recording returns them; sample_rate of the recording.
std::vector<merged_record> merge_records(const std::vector<default_record>& default_records,
                                         const std::vector<rescued_record>& rescued_records,
                                         std::uint32_t sample_rate);
