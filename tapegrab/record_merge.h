// The merge of rescue mode: the records of the default decode and those of
// the rescue decoder, one timeline in tape order. Readings that overlap are
// one record, and exactly one of them goes into the image: a verified one when
// there is one (the default decoder's when both read it alike), else the one
// that comes closest. A reading that overlaps a verified record or lies inside
// a leader is never a second record; a reading without the sync bytes where
// the rescue decoder hears no tape, or inside a leader, is noise and dropped.
// Nothing that may be a record is lost: what is not verified stays, as bad.
// Stretches of other two-tone signal stay beside the records: a reading
// without sync bytes inside one is that signal, and gives way to it.
#pragma once

#include "decoded_record.h"

#include <cstdint>
#include <vector>

// Why a record is not verified.
enum class bad_because : std::uint8_t {
    nothing,          // it is verified
    no_sync_bytes,    // it does not begin 0x55 0x55
    no_data,          // nothing between the sync bytes and the checksum but the sync pattern
    checksum,         // its checksum fails
    uncertain_bits,   // bits heard through noise, not clearly enough to trust the checksum
    signal_lost,      // bits in a dropout, a start bit not heard, or more of it may follow unread
    cut_short,        // the recording ends inside it
    readings_differ,  // two verified readings of it differ
    unconfirmed,      // only the default decoder read it so, and it judges no bit
};

// The words that say why, for its line on standard error.
const char* reason_text(bad_because why);

struct merged_record {
    decoded_record record;  // the reading that goes into the image, with the record's leader
    bad_because why_bad;
    bool good() const { return why_bad == bad_because::nothing; }
};

struct merged_timeline {
    std::vector<merged_record> records;  // in tape order
    std::uint32_t noise_stretches = 0;   // stretches of readings dropped as noise
};

merged_timeline merge_records(std::vector<decoded_record> default_records, std::vector<decoded_record> rescued_records,
                              std::uint32_t sample_rate);

// The sink of rescue mode: takes both decoders' records, then merges them
// (once: the records go into the timeline).
class record_merge final : public record_sink {
public:
    void take(decoded_record record) override;
    void take_stretch(two_tone_stretch stretch) override;
    merged_timeline merged(std::uint32_t sample_rate);
    // The stretches of two-tone signal that overlap none of the records merged.
    std::vector<two_tone_stretch> stretches_between(const std::vector<merged_record>& records) const;

private:
    std::vector<decoded_record> default_records_;
    std::vector<decoded_record> rescued_records_;
    std::vector<two_tone_stretch> stretches_;
};
