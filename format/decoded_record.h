// A record as a decoder read it from a recording, and the sink that the
// program chooses for the records of its decoders.
#pragma once

#include <cstdint>
#include <vector>

enum class record_reader : std::uint8_t { default_decoder, rescue_decoder };

struct decoded_record {
    std::uint64_t first_start_bit = 0;  // sample of the recording where its first start bit begins
    std::uint64_t end = 0;              // sample just after its last stop bit
    std::uint64_t leader_ms = 0;        // the leader tone before it
    std::uint32_t bit_rate = 0;         // baud, as measured on the record
    std::vector<std::uint8_t> bytes;
    record_reader reader = record_reader::default_decoder;
};

class record_sink {
public:
    virtual void take(decoded_record record) = 0;

protected:
    ~record_sink() = default;
};
