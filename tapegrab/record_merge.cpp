#include "record_merge.h"

#include "record_verdict.h"

#include <algorithm>

namespace {

// The two decoders place a record's start this close; far less than any leader.
constexpr double same_start_seconds = 0.02;

struct stretch {
    std::uint64_t from;
    std::uint64_t to;
    bool holds(std::uint64_t position) const { return position >= from && position < to; }
};

bool good(const decoded_record& record)
{
    return sync_and_checksum_hold(record.bytes);
}

}  // namespace

std::vector<merged_record> merge_records(const std::vector<decoded_record>& default_records,
                                         const std::vector<decoded_record>& rescued_records,
                                         std::uint32_t sample_rate)
{
    const auto slack = static_cast<std::uint64_t>(same_start_seconds * sample_rate);
    auto stretch_of = [&](const decoded_record& r) {
        return stretch{r.first_start_bit > slack ? r.first_start_bit - slack : 0,
                       std::max(r.end, r.first_start_bit + slack)};
    };

    std::vector<merged_record> merged;
    std::vector<bool> replaced(default_records.size(), false);
    for (const decoded_record& r : rescued_records) {
        const stretch where = stretch_of(r);
        const bool rescued_good = good(r);
        bool default_good_there = false;
        bool default_there = false;
        for (const decoded_record& d : default_records) {
            if (!where.holds(d.first_start_bit))
                continue;
            default_there = true;
            default_good_there = default_good_there || good(d);
        }
        if (default_good_there || (!rescued_good && default_there))
            continue;
        if (rescued_good)
            for (std::size_t i = 0; i < default_records.size(); ++i)
                replaced[i] = replaced[i] || where.holds(default_records[i].first_start_bit);
        merged.push_back({r, rescued_good});
    }
    for (std::size_t i = 0; i < default_records.size(); ++i) {
        if (replaced[i])
            continue;
        // The rate as the rescue decoder measured it, over all its bytes, where it read the
        // record too: the default decode counts whole samples to a bit.
        decoded_record kept = default_records[i];
        for (const decoded_record& r : rescued_records)
            if (stretch_of(r).holds(kept.first_start_bit))
                kept.bit_rate = r.bit_rate;
        merged.push_back({kept, good(kept)});
    }
    std::stable_sort(merged.begin(), merged.end(), [](const merged_record& a, const merged_record& b) {
        return a.record.first_start_bit < b.record.first_start_bit;
    });
    return merged;
}

void record_merge::take(decoded_record record)
{
    (record.reader == record_reader::rescue_decoder ? rescued_records_ : default_records_).push_back(std::move(record));
}

std::vector<merged_record> record_merge::merged(std::uint32_t sample_rate) const
{
    std::vector<merged_record> records = merge_records(default_records_, rescued_records_, sample_rate);
    // A reading without sync bytes inside a stretch of two-tone signal is that signal,
    // read as if it were a record: the stretch is kept instead, as it sounds.
    std::erase_if(records, [&](const merged_record& m) {
        const std::vector<std::uint8_t>& b = m.record.bytes;
        const bool sync = b.size() >= 2 && b[0] == 0x55 && b[1] == 0x55;
        return !sync && std::any_of(stretches_.begin(), stretches_.end(), [&](const two_tone_stretch& s) {
                   return m.record.first_start_bit < s.end && s.runs.front().sample < m.record.end;
               });
    });
    return records;
}

void record_merge::take_stretch(two_tone_stretch stretch)
{
    stretches_.push_back(std::move(stretch));
}

std::vector<two_tone_stretch> record_merge::stretches_between(const std::vector<merged_record>& records) const
{
    std::vector<two_tone_stretch> kept;
    for (const two_tone_stretch& s : stretches_) {
        // From its first space on: the mark before it may go on from a record's last stop bit.
        auto space = std::find_if(s.runs.begin(), s.runs.end(), [](const tone_edge& e) { return !e.mark; });
        const std::uint64_t from = space != s.runs.end() ? space->sample : s.end;
        const bool overlaps = std::any_of(records.begin(), records.end(), [&](const merged_record& m) {
            return m.record.first_start_bit < s.end && from < m.record.end;
        });
        if (!overlaps)
            kept.push_back(s);
    }
    return kept;
}
