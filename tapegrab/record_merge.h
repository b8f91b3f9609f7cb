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
#include <memory>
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

// The whole timeline at once, from all the readings of both decoders: a
// default decoder's record takes the rate the rescue decoder measured on it
// (the default decode counts whole samples to a bit).
merged_timeline merge_records(std::vector<decoded_record> default_records, std::vector<decoded_record> rescued_records,
                              std::uint32_t sample_rate);

// Where the merge of rescue mode hands on its timeline, in tape order: a
// stretch before the records whose first start bit lies past its beginning.
class timeline_sink {
public:
    virtual void take(merged_record record) = 0;
    // A stretch of two-tone signal that no record overlaps.
    virtual void take_stretch(two_tone_stretch stretch) = 0;

protected:
    ~timeline_sink() = default;
};

class record_spool;

// The sink of the rescue decode in rescue mode: its records merged with the
// default decoder's (read from the spool as the rescue decode reaches them)
// into the timeline that merge_records() gives, handed on in tape order as it
// settles. A reading without sync bytes inside a stretch of two-tone signal is
// that signal, read as if it were a record: the stretch stays instead. It
// holds only the tape not yet settled: the readings and stretches that a rule
// of the merge may look at together make a group, merged once none of it can
// meet a reading still to come.
class record_merge final : public record_sink {
public:
    record_merge(std::uint32_t sample_rate, record_spool& default_records, timeline_sink& out);
    ~record_merge();
    record_merge(const record_merge&) = delete;
    record_merge& operator=(const record_merge&) = delete;

    void take(decoded_record record) override;
    void take_stretch(two_tone_stretch stretch) override;
    void settled_before(std::uint64_t sample) override;
    // The rescue decode has ended: the rest of the timeline.
    void finish();

    std::uint32_t noise_stretches() const;

private:
    class timeline;
    std::unique_ptr<timeline> timeline_;
};
