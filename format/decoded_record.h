// A record as a decoder read it from a recording, a stretch of other two-tone
// signal, and the sink that the program chooses for what its decoders find.
#pragma once

#include <cstdint>
#include <vector>

enum class record_reader : std::uint8_t { default_decoder, rescue_decoder };

// What a decoder knows of its own reading.
enum class reading_doubt : std::uint8_t {
    none,             // certain: a misreading of any of its bits would break the checksum
    uncertain_bits,   // bits heard through noise, not clearly enough for that
    signal_lost,      // bits in a dropout, a start bit not heard, or more of it may follow unread
    cut_short,        // the recording ends inside it
    readings_differ,  // two readings of it that hold (on different channels) differ
    unjudged,         // the default decoder judges none of its bits
};

struct decoded_record {
    std::uint64_t leader_start = 0;     // sample where the steady mark tone of its leader begins
    std::uint64_t first_start_bit = 0;  // sample of the recording where its first start bit begins
    std::uint64_t end = 0;              // sample just after its last stop bit
    std::uint64_t leader_ms = 0;        // the leader tone before it, as its decoder measures it
    std::uint32_t bit_rate = 0;         // baud, as measured on the record
    std::vector<std::uint8_t> bytes;
    record_reader reader = record_reader::default_decoder;
    reading_doubt doubt = reading_doubt::unjudged;
    bool sounds_like_tape = false;  // heard as a steady two-tone signal (only the rescue decoder listens for that)
    std::uint32_t bits_mended = 0;  // bits that its checksum set otherwise than they were heard (rescue decoder)
};

// A stretch of clean two-tone signal that holds no record, as the runs of its tones.
struct tone_edge {
    std::uint64_t sample;  // where the run begins
    bool mark;
};
struct two_tone_stretch {
    std::vector<tone_edge> runs;
    std::uint64_t end = 0;  // sample just after its last run
};

class record_sink {
public:
    virtual void take(decoded_record record) = 0;
    // Only rescue mode keeps such stretches; the default decoder finds none.
    virtual void take_stretch(two_tone_stretch) {}
    // Nothing the decoder still hands on (a record with its leader, a stretch)
    // begins before this sample: what lies before it may be settled.
    virtual void settled_before(std::uint64_t) {}

protected:
    ~record_sink() = default;
};
