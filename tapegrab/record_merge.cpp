#include "record_merge.h"

#include "record_verdict.h"

#include <algorithm>
#include <map>
#include <optional>
#include <span>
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

// A reading and what the merge asks of it, worked out once.
struct reading {
    decoded_record record;
    stretch data;    // from its first start bit to the end of its last stop bit
    stretch leader;  // its leader's steady mark
    stretch whole() const { return {leader.from, data.to}; }
    bool rescued;
    bool synced;  // begins with the sync bytes
    int rank = 0;
    bool noise = false;

    explicit reading(decoded_record r)
        : record(std::move(r)), rescued(record.reader == record_reader::rescue_decoder),
          synced(begins_with_sync_bytes(record.bytes))
    {
        const auto start = static_cast<std::int64_t>(record.first_start_bit);
        data = {start, std::max(static_cast<std::int64_t>(record.end), start + 1)};
        leader = {std::min(static_cast<std::int64_t>(record.leader_start), start), start};
    }
    bool verified() const { return rank == 0; }
    // 0 for a verified reading, then one whose sync bytes, data and checksum hold,
    // one with the sync bytes, any other.
    void rank_it()
    {
        rank = ::verified(record.bytes, record.doubt) ? 0 : sync_data_and_checksum_hold(record.bytes) ? 1 : synced ? 2 : 3;
    }
};

// Two readings of one record: their data overlap by half the shorter one or more.
bool same_record(const reading& a, const reading& b)
{
    return 2 * overlap(a.data, b.data) >= std::min(a.data.length(), b.data.length());
}

// Half of a's data or more lies in that stretch.
bool mostly_inside(const reading& a, stretch where)
{
    return 2 * overlap(a.data, where) >= a.data.length();
}

// The readings in tape order, and for each the others that may overlap it.
class timeline_readings {
public:
    explicit timeline_readings(std::vector<reading> all) : all_(std::move(all))
    {
        std::stable_sort(all_.begin(), all_.end(),
                         [](const reading& a, const reading& b) { return a.data.from < b.data.from; });
        for (const reading& r : all_)
            longest_ = std::max(longest_, r.whole().length());
    }
    std::vector<reading>& all() { return all_; }

    // The readings whose first start bit lies where their stretch could meet where.
    std::span<reading> near(stretch where)
    {
        auto first = std::lower_bound(all_.begin(), all_.end(), where.from - longest_,
                                      [](const reading& r, std::int64_t at) { return r.data.from < at; });
        auto last = std::upper_bound(first, all_.end(), where.to + longest_,
                                     [](std::int64_t at, const reading& r) { return at < r.data.from; });
        return {first, last};
    }

private:
    std::vector<reading> all_;
    std::int64_t longest_ = 0;
};

// Readings agree when their bytes do: through noise the two decoders err
// independently, so the default decoder's reading is then as certain as the
// rescue decoder's, and a rescued reading whose bits were unclear in noise is
// certain too. Where the signal was lost (a dropout, a reading cut short) both
// read the same silence, and channels that disagree disagree: those stay in doubt.
void confirm_agreeing_readings(timeline_readings& readings)
{
    for (reading& d : readings.all()) {
        if (d.rescued || d.record.doubt != reading_doubt::unjudged)
            continue;
        for (reading& r : readings.near(d.whole())) {
            const bool judged = r.record.doubt == reading_doubt::none || r.record.doubt == reading_doubt::uncertain_bits;
            if (r.rescued && judged && r.record.bytes == d.record.bytes && same_record(d, r))
                d.record.doubt = r.record.doubt = reading_doubt::none;
        }
    }
}

// Noise: a rescued reading that does not sound like tape; a reading without the
// sync bytes where the rescue decoder hears no tape, or inside another's leader.
void mark_noise(timeline_readings& readings)
{
    for (reading& a : readings.all()) {
        if (a.rescued) {
            a.noise = !a.record.sounds_like_tape;
        } else if (!a.synced) {
            auto near = readings.near(a.whole());
            a.noise = std::none_of(near.begin(), near.end(), [&](const reading& tape) {
                return tape.rescued && tape.record.sounds_like_tape && mostly_inside(a, tape.whole());
            });
        }
    }
    for (reading& a : readings.all()) {
        if (a.noise || a.synced)
            continue;
        for (const reading& b : readings.near(a.whole()))
            if (&b != &a && !b.noise && !same_record(a, b) && mostly_inside(a, b.leader))
                a.noise = true;
    }
}

bad_because why_bad(const reading& r)
{
    if (r.verified())
        return bad_because::nothing;
    if (r.record.doubt == reading_doubt::cut_short)
        return bad_because::cut_short;
    if (!r.synced)
        return bad_because::no_sync_bytes;
    if (!checksum_holds(r.record.bytes))
        return bad_because::checksum;
    if (r.rank > 1)
        return bad_because::no_data;
    switch (r.record.doubt) {
    case reading_doubt::signal_lost: return bad_because::signal_lost;
    case reading_doubt::readings_differ: return bad_because::readings_differ;
    case reading_doubt::unjudged: return bad_because::unconfirmed;
    default: return bad_because::uncertain_bits;
    }
}

// A record and the readings of it, the chosen one first.
struct record_readings {
    reading* chosen;
    std::vector<const reading*> others;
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
    case bad_because::signal_lost: return "signal lost";
    case bad_because::cut_short: return "cut short";
    case bad_because::readings_differ: return "two readings differ";
    case bad_because::unconfirmed: return "read by the default decoder alone";
    }
    return "";
}

merged_timeline merge_records(std::vector<decoded_record> default_records, std::vector<decoded_record> rescued_records,
                              std::uint32_t sample_rate)
{
    const auto slack = static_cast<std::int64_t>(slack_seconds * sample_rate);
    std::vector<reading> all;
    all.reserve(default_records.size() + rescued_records.size());
    for (auto* records : {&default_records, &rescued_records}) {
        for (decoded_record& r : *records)
            all.emplace_back(std::move(r));
        *records = {};
    }
    timeline_readings readings(std::move(all));
    confirm_agreeing_readings(readings);
    mark_noise(readings);
    for (reading& r : readings.all())
        r.rank_it();

    // The best readings claim their places first: verified ones (the default
    // decoder's before the rescue decoder's, as they agree), then the closest,
    // the rescue decoder's first.
    std::vector<reading*> order;
    for (reading& r : readings.all())
        if (!r.noise)
            order.push_back(&r);
    auto key = [](const reading* r) { return std::tuple(r->rank, r->rescued == (r->rank == 0), r->data.from); };
    std::stable_sort(order.begin(), order.end(), [&](const reading* a, const reading* b) { return key(a) < key(b); });

    std::vector<record_readings> records;
    std::multimap<std::int64_t, std::size_t> by_start;  // records by their chosen reading's first start bit
    std::int64_t longest = 0;
    auto records_near = [&](stretch where) {
        return std::pair(by_start.lower_bound(where.from - longest), by_start.upper_bound(where.to + longest));
    };
    for (reading* r : order) {
        auto [first, last] = records_near(r->whole());
        auto same = std::find_if(first, last, [&](const auto& e) { return same_record(*r, *records[e.second].chosen); });
        if (same != last) {
            records[same->second].others.push_back(r);
            continue;
        }
        const bool overlaps_verified = std::any_of(first, last, [&](const auto& e) {
            const reading& chosen = *records[e.second].chosen;
            return chosen.verified() && overlap(r->data, chosen.whole()) > slack;
        });
        if (overlaps_verified)
            continue;
        by_start.emplace(r->data.from, records.size());
        records.push_back({r, {}});
        longest = std::max(longest, r->whole().length());
    }

    merged_timeline timeline;
    for (const auto& [start, index] : by_start) {
        const record_readings& rr = records[index];
        const bad_because why = why_bad(*rr.chosen);
        merged_record m{std::move(rr.chosen->record), why};
        for (const reading* other : rr.others)
            if (m.good() && other->verified() && other->record.bytes != m.record.bytes)
                m.why_bad = bad_because::readings_differ;
        // The rescue decoder measures a leader by its steady tone, across the breaks it bridges.
        if (!rr.chosen->rescued) {
            for (const reading* other : rr.others)
                if (other->rescued && std::abs(other->data.from - rr.chosen->data.from) <= slack) {
                    m.record.leader_start = other->record.leader_start;
                    break;
                }
            const std::uint64_t start_bit = m.record.first_start_bit;
            m.record.leader_ms = (start_bit - std::min(m.record.leader_start, start_bit)) * 1000 / sample_rate;
        }
        timeline.records.push_back(std::move(m));
    }

    // The stretches dropped: noise readings apart from every record, those that
    // overlap one another counted once.
    std::optional<std::int64_t> reach;
    for (const reading& r : readings.all()) {
        if (!r.noise)
            continue;
        auto [first, last] = records_near(r.data);
        if (std::any_of(first, last, [&](const auto& e) { return overlap(r.data, records[e.second].chosen->whole()) > 0; }))
            continue;
        if (!reach || r.data.from > *reach + slack)
            ++timeline.noise_stretches;
        reach = std::max(reach.value_or(r.data.to), r.data.to);
    }
    return timeline;
}

void record_merge::take(decoded_record record)
{
    (record.reader == record_reader::rescue_decoder ? rescued_records_ : default_records_).push_back(std::move(record));
}

namespace {

bool overlaps(const decoded_record& record, const two_tone_stretch& s)
{
    return record.first_start_bit < s.end && s.runs.front().sample < record.end;
}

}  // namespace

merged_timeline record_merge::merged(std::uint32_t sample_rate)
{
    // The rates as the rescue decoder measured them, over all the bytes it read: the
    // default decode counts whole samples to a bit.
    struct measured {
        std::uint64_t from, to;
        std::uint32_t bit_rate;
    };
    std::vector<measured> rates;
    for (const decoded_record& r : rescued_records_)
        rates.push_back({r.first_start_bit, r.end, r.bit_rate});
    merged_timeline timeline = merge_records(std::move(default_records_), std::move(rescued_records_), sample_rate);
    for (merged_record& m : timeline.records)
        for (const measured& r : rates)
            if (m.record.reader == record_reader::default_decoder && r.from < m.record.end && m.record.first_start_bit < r.to)
                m.record.bit_rate = r.bit_rate;
    // A reading without sync bytes inside a stretch of two-tone signal is that signal,
    // read as if it were a record: the stretch is kept instead, as it sounds.
    std::erase_if(timeline.records, [&](const merged_record& m) {
        return !begins_with_sync_bytes(m.record.bytes) &&
               std::any_of(stretches_.begin(), stretches_.end(), [&](const two_tone_stretch& s) { return overlaps(m.record, s); });
    });
    return timeline;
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
        const bool taken = std::any_of(records.begin(), records.end(), [&](const merged_record& m) {
            return m.record.first_start_bit < s.end && from < m.record.end;
        });
        if (!taken)
            kept.push_back(s);
    }
    return kept;
}
