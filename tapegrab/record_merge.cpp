#include "record_merge.h"

#include "record_verdict.h"

#include <algorithm>
#include <optional>
#include <tuple>

namespace {

// The decoders place a reading's edges this close; far less than any leader.
constexpr double slack_seconds = 0.02;

struct stretch {
    std::int64_t from, to;
    std::int64_t length() const { return to - from; }
};

std::int64_t overlap(stretch a, stretch b)
{
    return std::max<std::int64_t>(0, std::min(a.to, b.to) - std::max(a.from, b.from));
}

stretch data_of(const decoded_record& r)
{
    const auto from = static_cast<std::int64_t>(r.first_start_bit);
    return {from, std::max(static_cast<std::int64_t>(r.end), from + 1)};
}

stretch leader_of(const decoded_record& r)
{
    const auto to = static_cast<std::int64_t>(r.first_start_bit);
    return {std::min(static_cast<std::int64_t>(r.leader_start), to), to};
}

stretch whole_of(const decoded_record& r)
{
    return {leader_of(r).from, data_of(r).to};
}

// Two readings of one record: their data overlap by half the shorter one or more.
bool same_record(const decoded_record& a, const decoded_record& b)
{
    const stretch x = data_of(a), y = data_of(b);
    return 2 * overlap(x, y) >= std::min(x.length(), y.length());
}

// Half of a's data or more lies in that stretch.
bool mostly_inside(const decoded_record& a, stretch where)
{
    return 2 * overlap(data_of(a), where) >= data_of(a).length();
}

bool rescued(const decoded_record& r)
{
    return r.reader == record_reader::rescue_decoder;
}

bool verified(const decoded_record& r)
{
    return verified(r.bytes, r.doubt);
}

// Readings agree when their bytes do: the two decoders judge independently,
// so the default decoder's reading is then as certain as the rescue decoder's
// and a rescued reading with unclear bits is certain too. A reading cut short,
// or one whose channels disagree, stays in doubt.
void confirm_agreeing_readings(std::vector<decoded_record>& all)
{
    for (decoded_record& d : all) {
        if (rescued(d) || d.doubt != reading_doubt::unjudged)
            continue;
        for (decoded_record& r : all) {
            const bool judged = r.doubt == reading_doubt::none || r.doubt == reading_doubt::uncertain_bits;
            if (rescued(r) && judged && r.bytes == d.bytes && same_record(d, r))
                d.doubt = r.doubt = reading_doubt::none;
        }
    }
}

// Noise: a rescued reading that does not sound like tape; a reading without the
// sync bytes where the rescue decoder hears no tape, or inside another's leader.
std::vector<bool> noise_among(const std::vector<decoded_record>& all)
{
    std::vector<bool> noise(all.size(), false);
    for (std::size_t i = 0; i < all.size(); ++i) {
        const decoded_record& a = all[i];
        if (rescued(a)) {
            noise[i] = !a.sounds_like_tape;
        } else if (!begins_with_sync_bytes(a.bytes)) {
            noise[i] = std::none_of(all.begin(), all.end(), [&](const decoded_record& tape) {
                return rescued(tape) && tape.sounds_like_tape && mostly_inside(a, whole_of(tape));
            });
        }
    }
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (noise[i] || begins_with_sync_bytes(all[i].bytes))
            continue;
        for (std::size_t j = 0; j < all.size(); ++j)
            if (j != i && !noise[j] && !same_record(all[i], all[j]) && mostly_inside(all[i], leader_of(all[j])))
                noise[i] = true;
    }
    return noise;
}

// 0 for a verified reading, then one whose sync bytes, data and checksum hold,
// one with the sync bytes, any other.
int rank_of(const decoded_record& r)
{
    return verified(r) ? 0 : sync_data_and_checksum_hold(r.bytes) ? 1 : begins_with_sync_bytes(r.bytes) ? 2 : 3;
}

bad_because why_bad(const decoded_record& r)
{
    if (verified(r))
        return bad_because::nothing;
    if (r.doubt == reading_doubt::cut_short)
        return bad_because::cut_short;
    if (!begins_with_sync_bytes(r.bytes))
        return bad_because::no_sync_bytes;
    if (!checksum_holds(r.bytes))
        return bad_because::checksum;
    if (!sync_data_and_checksum_hold(r.bytes))
        return bad_because::no_data;
    switch (r.doubt) {
    case reading_doubt::readings_differ: return bad_because::readings_differ;
    case reading_doubt::unjudged: return bad_because::unconfirmed;
    default: return bad_because::uncertain_bits;
    }
}

struct record_readings {
    std::size_t chosen;
    std::vector<std::size_t> others;
};

}  // namespace

const char* reason_text(bad_because why)
{
    switch (why) {
    case bad_because::nothing: return "ok";
    case bad_because::no_sync_bytes: return "no sync bytes";
    case bad_because::no_data: return "no data";
    case bad_because::checksum: return "checksum";
    case bad_because::uncertain_bits: return "uncertain bits";
    case bad_because::cut_short: return "cut short";
    case bad_because::readings_differ: return "two readings differ";
    case bad_because::unconfirmed: return "read by the default decoder alone";
    }
    return "";
}

merged_timeline merge_records(const std::vector<decoded_record>& default_records,
                              const std::vector<decoded_record>& rescued_records, std::uint32_t sample_rate)
{
    const auto slack = static_cast<std::int64_t>(slack_seconds * sample_rate);
    std::vector<decoded_record> all = default_records;
    all.insert(all.end(), rescued_records.begin(), rescued_records.end());
    confirm_agreeing_readings(all);
    const std::vector<bool> noise = noise_among(all);

    // The best readings claim their places first: verified ones (the default
    // decoder's before the rescue decoder's, as they agree), then the closest,
    // the rescue decoder's first.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < all.size(); ++i)
        if (!noise[i])
            order.push_back(i);
    auto key = [&](std::size_t i) {
        const int rank = rank_of(all[i]);
        return std::tuple(rank, rescued(all[i]) == (rank == 0), all[i].first_start_bit);
    };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return key(a) < key(b); });

    std::vector<record_readings> records;
    for (std::size_t i : order) {
        auto same = std::find_if(records.begin(), records.end(),
                                 [&](const record_readings& r) { return same_record(all[i], all[r.chosen]); });
        if (same != records.end()) {
            same->others.push_back(i);
            continue;
        }
        const bool overlaps_verified = std::any_of(records.begin(), records.end(), [&](const record_readings& r) {
            return verified(all[r.chosen]) && overlap(data_of(all[i]), whole_of(all[r.chosen])) > slack;
        });
        if (!overlaps_verified)
            records.push_back({i, {}});
    }

    merged_timeline timeline;
    for (const record_readings& r : records) {
        merged_record m{all[r.chosen], why_bad(all[r.chosen])};
        for (std::size_t other : r.others)
            if (m.good() && verified(all[other]) && all[other].bytes != m.record.bytes)
                m.why_bad = bad_because::readings_differ;
        // The rescue decoder measures a leader by its steady tone, across the breaks it bridges.
        if (!rescued(m.record)) {
            for (std::size_t other : r.others) {
                const decoded_record& o = all[other];
                const auto apart = static_cast<std::int64_t>(o.first_start_bit - m.record.first_start_bit);
                if (rescued(o) && std::abs(apart) <= slack) {
                    m.record.leader_start = o.leader_start;
                    break;
                }
            }
            m.record.leader_ms = (m.record.first_start_bit - std::min(m.record.leader_start, m.record.first_start_bit)) *
                                 1000 / sample_rate;
        }
        timeline.records.push_back(std::move(m));
    }
    std::stable_sort(timeline.records.begin(), timeline.records.end(),
                     [](const merged_record& a, const merged_record& b) {
                         return a.record.first_start_bit < b.record.first_start_bit;
                     });

    // The stretches dropped: noise readings apart from every record, those that overlap one another counted once.
    std::vector<stretch> dropped;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const bool by_a_record = std::any_of(timeline.records.begin(), timeline.records.end(), [&](const merged_record& m) {
            return overlap(data_of(all[i]), whole_of(m.record)) > 0;
        });
        if (noise[i] && !by_a_record)
            dropped.push_back(data_of(all[i]));
    }
    std::sort(dropped.begin(), dropped.end(), [](stretch a, stretch b) { return a.from < b.from; });
    std::optional<std::int64_t> reach;
    for (const stretch& s : dropped) {
        if (!reach || s.from > *reach + slack)
            ++timeline.noise_stretches;
        reach = std::max(reach.value_or(s.to), s.to);
    }
    return timeline;
}

void record_merge::take(decoded_record record)
{
    (record.reader == record_reader::rescue_decoder ? rescued_records_ : default_records_).push_back(std::move(record));
}

merged_timeline record_merge::merged(std::uint32_t sample_rate) const
{
    return merge_records(default_records_, rescued_records_, sample_rate);
}
