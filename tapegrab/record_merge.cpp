#include "record_merge.h"

#include "record_spool.h"
#include "record_verdict.h"

#include <algorithm>
#include <deque>
#include <map>
#include <numeric>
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
    std::uint64_t seq;  // the order it came in

    reading(decoded_record r, std::uint64_t order)
        : record(std::move(r)), rescued(record.reader == record_reader::rescue_decoder),
          synced(begins_with_sync_bytes(record.bytes)), seq(order)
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

// Whether any rule of the merge may look at the two readings together: their
// data overlap, or the data of one lies in the other's leader and data by more
// than the slack, or by half of it or more.
bool may_bear_on(const reading& a, const reading& b, std::int64_t slack)
{
    auto reaches = [&](const reading& x, const reading& y) {
        const std::int64_t o = overlap(x.data, y.whole());
        return o > slack || (o > 0 && 2 * o >= x.data.length());
    };
    return overlap(a.data, b.data) > 0 || reaches(a, b) || reaches(b, a);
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

// What the merge makes of a set of readings that no other reading bears on.
struct settled_readings {
    std::vector<merged_record> records;  // in tape order
    std::vector<stretch> chosen;         // the leader and data of each reading chosen
    std::vector<stretch> noise;          // the data of each reading dropped as noise
};

settled_readings settle(std::vector<reading> all, std::int64_t slack, std::uint32_t sample_rate)
{
    timeline_readings readings(std::move(all));
    // The rates as the rescue decoder measured them, over all the bytes it read: the
    // default decode counts whole samples to a bit.
    struct measured {
        std::uint64_t from, to;
        std::uint32_t bit_rate;
        std::uint64_t seq;
    };
    std::vector<measured> rates;
    for (const reading& r : readings.all())
        if (r.rescued)
            rates.push_back({r.record.first_start_bit, r.record.end, r.record.bit_rate, r.seq});
    std::sort(rates.begin(), rates.end(), [](const measured& a, const measured& b) { return a.seq < b.seq; });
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

    settled_readings settled;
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
            for (const measured& r : rates)
                if (r.from < m.record.end && m.record.first_start_bit < r.to)
                    m.record.bit_rate = r.bit_rate;
        }
        settled.records.push_back(std::move(m));
        settled.chosen.push_back(rr.chosen->whole());
    }
    for (const reading& r : readings.all())
        if (r.noise)
            settled.noise.push_back(r.data);
    return settled;
}

// The stretches of noise dropped: noise readings apart from every record
// chosen, in tape order, those that overlap one another counted once.
class noise_tally {
public:
    explicit noise_tally(std::int64_t slack) : slack_(slack) {}

    void add(const settled_readings& settled)
    {
        chosen_.insert(chosen_.end(), settled.chosen.begin(), settled.chosen.end());
        for (stretch n : settled.noise)
            noise_.insert(std::upper_bound(noise_.begin(), noise_.end(), n,
                                           [](stretch a, stretch b) { return a.from < b.from; }),
                          n);
    }

    // Counts the noise readings that nothing still to be settled may overlap:
    // all of it begins at or after the sample settled.
    void count_before(std::int64_t settled)
    {
        std::size_t counted = 0;
        for (; counted < noise_.size() && noise_[counted].to <= settled; ++counted) {
            const stretch n = noise_[counted];
            if (std::any_of(chosen_.begin(), chosen_.end(), [&](stretch c) { return overlap(n, c) > 0; }))
                continue;
            if (!reach_ || n.from > *reach_ + slack_)
                ++stretches_;
            reach_ = std::max(reach_.value_or(n.to), n.to);
        }
        noise_.erase(noise_.begin(), noise_.begin() + static_cast<std::ptrdiff_t>(counted));
        const std::int64_t next = noise_.empty() ? settled : std::min(settled, noise_.front().from);
        std::erase_if(chosen_, [&](stretch c) { return c.to <= next; });
    }

    std::uint32_t stretches() const { return stretches_; }

private:
    std::int64_t slack_;
    std::vector<stretch> chosen_;  // those that noise still to be counted may overlap
    std::vector<stretch> noise_;   // not counted yet, in tape order
    std::optional<std::int64_t> reach_;
    std::uint32_t stretches_ = 0;
};

std::int64_t slack_at(std::uint32_t sample_rate)
{
    return static_cast<std::int64_t>(slack_seconds * sample_rate);
}

// A stretch of two-tone signal until it is handed on, or taken by a record.
struct held_stretch {
    enum class fate : std::uint8_t { open, kept, taken };

    two_tone_stretch signal;
    stretch span;  // from its first run to its end
    fate state = fate::open;

    explicit held_stretch(two_tone_stretch s)
        : signal(std::move(s)),
          span{static_cast<std::int64_t>(signal.runs.empty() ? signal.end : signal.runs.front().sample),
               static_cast<std::int64_t>(signal.end)}
    {
    }
    bool overlaps(const decoded_record& record) const
    {
        return static_cast<std::int64_t>(record.first_start_bit) < span.to &&
               span.from < static_cast<std::int64_t>(record.end);
    }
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
    std::vector<reading> all;
    all.reserve(default_records.size() + rescued_records.size());
    for (auto* records : {&default_records, &rescued_records}) {
        for (decoded_record& r : *records)
            all.emplace_back(std::move(r), all.size());
        *records = {};
    }
    settled_readings settled = settle(std::move(all), slack_at(sample_rate), sample_rate);
    noise_tally noise(slack_at(sample_rate));
    noise.add(settled);
    noise.count_before(INT64_MAX);
    return {std::move(settled.records), noise.stretches()};
}

// The timeline not yet handed on: the readings and stretches not settled, the
// records settled that may not go out yet, the noise not counted yet.
class record_merge::timeline {
public:
    timeline(std::uint32_t sample_rate, record_spool& default_records, timeline_sink& out)
        : sample_rate_(sample_rate), slack_(slack_at(sample_rate)), default_records_(default_records), out_(out),
          noise_(slack_)
    {
    }

    void take(decoded_record record) { pending_.emplace_back(std::move(record), taken_++); }
    void take_stretch(two_tone_stretch stretch) { stretches_.emplace_back(std::move(stretch)); }

    // Nothing still to come from the rescue decode begins before settled.
    void advance(std::int64_t settled)
    {
        read_default_records(settled);
        settle_groups(settled);
        std::int64_t unsettled = settled;  // all that is not settled begins here or later
        for (const reading& r : pending_)
            unsettled = std::min(unsettled, r.whole().from);
        for (const held_stretch& s : stretches_)
            if (s.state == held_stretch::fate::open)
                unsettled = std::min(unsettled, s.span.from);
        hand_on(unsettled);
        noise_.count_before(unsettled);
    }

    std::uint32_t noise_stretches() const { return noise_.stretches(); }

private:
    // The default decoder's records up to where none still unread may begin before settled.
    void read_default_records(std::int64_t settled)
    {
        const auto reach_back = static_cast<std::int64_t>(default_records_.reach_back());
        while (!defaults_read_ && furthest_default_ - reach_back < settled) {
            std::optional<decoded_record> record = default_records_.next();
            if (!record) {
                defaults_read_ = true;
                break;
            }
            furthest_default_ = std::max(furthest_default_, static_cast<std::int64_t>(record->first_start_bit));
            pending_.emplace_back(std::move(*record), taken_++);
        }
    }

    // The readings and stretches not settled, in groups linked where a rule of the
    // merge may look at two of them together: a group that ends by settled is
    // merged, as nothing still to come can meet it.
    void settle_groups(std::int64_t settled)
    {
        struct item {
            stretch span;       // from its leader or first run to its end
            std::size_t index;  // in pending_, or in stretches_
            bool is_stretch;
        };
        std::vector<item> items;
        bool any_ends = false;
        for (std::size_t i = 0; i < pending_.size(); ++i) {
            items.push_back({{pending_[i].whole().from, pending_[i].data.to}, i, false});
            any_ends = any_ends || pending_[i].data.to <= settled;
        }
        for (std::size_t i = 0; i < stretches_.size(); ++i)
            if (stretches_[i].state == held_stretch::fate::open) {
                items.push_back({stretches_[i].span, i, true});
                any_ends = any_ends || stretches_[i].span.to <= settled;
            }
        if (!any_ends)
            return;
        std::sort(items.begin(), items.end(), [](const item& a, const item& b) { return a.span.from < b.span.from; });
        auto bear_on = [&](const item& a, const item& b) {
            if (a.is_stretch && b.is_stretch)
                return false;
            if (a.is_stretch || b.is_stretch) {
                const item& s = a.is_stretch ? a : b;
                return overlap(pending_[(a.is_stretch ? b : a).index].data, stretches_[s.index].span) > 0;
            }
            return may_bear_on(pending_[a.index], pending_[b.index], slack_);
        };
        std::vector<std::size_t> group(items.size());
        std::iota(group.begin(), group.end(), std::size_t{0});
        auto root = [&](std::size_t k) {
            while (group[k] != k)
                k = group[k] = group[group[k]];
            return k;
        };
        std::vector<std::size_t> open;  // items that later ones may still overlap
        for (std::size_t k = 0; k < items.size(); ++k) {
            std::erase_if(open, [&](std::size_t o) { return items[o].span.to <= items[k].span.from; });
            for (std::size_t o : open)
                if (bear_on(items[o], items[k]))
                    group[root(o)] = root(k);
            open.push_back(k);
        }
        std::vector<std::int64_t> group_end(items.size(), INT64_MIN);
        for (std::size_t k = 0; k < items.size(); ++k)
            group_end[root(k)] = std::max(group_end[root(k)], items[k].span.to);
        std::vector<std::vector<std::size_t>> readings(items.size()), stretches(items.size());
        std::vector<bool> settles(pending_.size(), false);
        for (std::size_t k = 0; k < items.size(); ++k) {
            const std::size_t g = root(k);
            if (group_end[g] > settled)
                continue;
            (items[k].is_stretch ? stretches : readings)[g].push_back(items[k].index);
            if (!items[k].is_stretch)
                settles[items[k].index] = true;
        }
        for (std::size_t g = 0; g < items.size(); ++g)
            if (!readings[g].empty() || !stretches[g].empty())
                settle_group(readings[g], stretches[g]);
        std::vector<reading> rest;
        for (std::size_t i = 0; i < pending_.size(); ++i)
            if (!settles[i])
                rest.push_back(std::move(pending_[i]));
        pending_ = std::move(rest);
    }

    // One group merged: its records held until they may go out in tape order, its
    // stretches kept or taken by its records.
    void settle_group(std::vector<std::size_t> in_pending, const std::vector<std::size_t>& in_stretches)
    {
        // As the whole timeline has them: by first start bit, the default decoder's first.
        auto order = [&](std::size_t a, std::size_t b) {
            const reading& x = pending_[a];
            const reading& y = pending_[b];
            return std::tuple(x.data.from, x.rescued, x.seq) < std::tuple(y.data.from, y.rescued, y.seq);
        };
        std::sort(in_pending.begin(), in_pending.end(), order);
        std::vector<reading> group;
        for (std::size_t i : in_pending)
            group.push_back(std::move(pending_[i]));
        settled_readings settled = settle(std::move(group), slack_, sample_rate_);
        noise_.add(settled);
        // A reading without sync bytes inside a stretch of two-tone signal is that signal,
        // read as if it were a record: the stretch is kept instead, as it sounds.
        std::erase_if(settled.records, [&](const merged_record& m) {
            return !begins_with_sync_bytes(m.record.bytes) &&
                   std::any_of(in_stretches.begin(), in_stretches.end(),
                               [&](std::size_t s) { return stretches_[s].overlaps(m.record); });
        });
        for (std::size_t s : in_stretches) {
            held_stretch& held = stretches_[s];
            // From its first space on: the mark before it may go on from a record's last stop bit.
            const std::vector<tone_edge>& runs = held.signal.runs;
            auto space = std::find_if(runs.begin(), runs.end(), [](const tone_edge& e) { return !e.mark; });
            const std::uint64_t from = space != runs.end() ? space->sample : held.signal.end;
            const bool taken = std::any_of(settled.records.begin(), settled.records.end(), [&](const merged_record& m) {
                return m.record.first_start_bit < held.signal.end && from < m.record.end;
            });
            held.state = taken ? held_stretch::fate::taken : held_stretch::fate::kept;
        }
        for (merged_record& m : settled.records)
            records_.emplace(static_cast<std::int64_t>(m.record.first_start_bit), std::move(m));
    }

    // The settled records and stretches that nothing still unsettled may come
    // before, in tape order: a stretch before the records whose first start bit
    // lies past its beginning.
    void hand_on(std::int64_t unsettled)
    {
        while (true) {
            while (!stretches_.empty() && stretches_.front().state == held_stretch::fate::taken)
                stretches_.pop_front();
            const bool record_ready = !records_.empty() && records_.begin()->first < unsettled;
            if (!stretches_.empty()) {
                held_stretch& s = stretches_.front();
                if (!record_ready || s.span.from < records_.begin()->first) {
                    if (s.state == held_stretch::fate::open || (!record_ready && s.span.from >= unsettled))
                        return;
                    out_.take_stretch(std::move(s.signal));
                    stretches_.pop_front();
                    continue;
                }
            } else if (!record_ready) {
                return;
            }
            out_.take(std::move(records_.begin()->second));
            records_.erase(records_.begin());
        }
    }

    std::uint32_t sample_rate_;
    std::int64_t slack_;
    record_spool& default_records_;
    timeline_sink& out_;
    std::vector<reading> pending_;  // not settled yet
    std::deque<held_stretch> stretches_;
    std::multimap<std::int64_t, merged_record> records_;  // settled, by first start bit
    noise_tally noise_;
    std::uint64_t taken_ = 0;
    std::int64_t furthest_default_ = 0;  // the furthest first start bit among the default records read
    bool defaults_read_ = false;
};

record_merge::record_merge(std::uint32_t sample_rate, record_spool& default_records, timeline_sink& out)
    : timeline_(std::make_unique<timeline>(sample_rate, default_records, out))
{
}

record_merge::~record_merge() = default;

void record_merge::take(decoded_record record)
{
    timeline_->take(std::move(record));
}

void record_merge::take_stretch(two_tone_stretch stretch)
{
    timeline_->take_stretch(std::move(stretch));
}

void record_merge::settled_before(std::uint64_t sample)
{
    timeline_->advance(static_cast<std::int64_t>(std::min<std::uint64_t>(sample, INT64_MAX)));
}

void record_merge::finish()
{
    timeline_->advance(INT64_MAX);
}

std::uint32_t record_merge::noise_stretches() const
{
    return timeline_->noise_stretches();
}
