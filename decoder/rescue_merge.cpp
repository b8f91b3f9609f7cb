/*
 * Combines two lists of records from one recording by their sample positions. Each rescued record
 * claims a stretch of samples, and the default records starting inside it decide whether it is
 * kept. Default records it displaces are marked by index, the unmarked ones are appended
 * afterwards, and a final sort restores position order.
 */
#include "rescue_merge.h"

#include "rescue_records.h"

#include <algorithm>

namespace {

// The two decoders place a record's start this close; far less than any leader.
constexpr double same_start_seconds = 0.02;

struct stretch {
    std::uint64_t from;
    std::uint64_t to;
    bool holds(std::uint64_t position) const { return position >= from && position < to; }
};

}  // namespace

std::vector<merged_record> merge_records(const std::vector<default_record>& default_records,
                                         const std::vector<rescued_record>& rescued_records,
                                         std::uint32_t sample_rate)
{
    const auto slack = static_cast<std::uint64_t>(same_start_seconds * sample_rate);
    auto stretch_of = [&](const rescued_record& r) {
        // Reaches back by slack (882 samples at 44100), stopping at 0 so that the unsigned
        // subtraction cannot wrap, and at least slack past the start when the record ends sooner.
        return stretch{r.position > slack ? r.position - slack : 0, std::max(r.end, r.position + slack)};
    };

    std::vector<merged_record> merged;
    std::vector<bool> replaced(default_records.size(), false);
    for (const rescued_record& r : rescued_records) {
        const stretch where = stretch_of(r);
        bool default_good_there = false;
        bool default_there = false;
        for (const default_record& d : default_records) {
            if (!where.holds(d.position))
                continue;
            default_there = true;
            default_good_there = default_good_there || record_is_good(d.bytes);
        }
        // A bad rescued record is kept only where the default has no record at all.
        if (default_good_there || (!r.good && default_there))
            continue;
        // Past the check above, the default records in this stretch are all bad, so no good one is
        // dropped.
        if (r.good)
            for (std::size_t i = 0; i < default_records.size(); ++i)
                replaced[i] = replaced[i] || where.holds(default_records[i].position);
        merged.push_back({r.position, r.leader_ms, r.bytes, r.good, true});
    }
    for (std::size_t i = 0; i < default_records.size(); ++i) {
        const default_record& d = default_records[i];
        if (!replaced[i])
            merged.push_back({d.position, d.leader_ms, d.bytes, record_is_good(d.bytes), false});
    }
    std::stable_sort(merged.begin(), merged.end(),
                     [](const merged_record& a, const merged_record& b) { return a.position < b.position; });
    return merged;
}
