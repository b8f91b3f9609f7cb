/*
 * Feeds made-up readings of a tape by two decoders to the merge and checks which reading of each
 * record survives, with what verdict, leader and bytes, and how much is dropped as noise. The
 * table cases give both lists to merge_records() and compare a one-line summary of the result. The
 * last test sends random timelines through record_spool and record_merge piece by piece and
 * expects what merge_records() makes of the same lists at once. There the spool is filled and
 * rewound before the merge starts, and finish() comes before the noise count is read.
 */
#include "record_merge.h"
#include "record_spool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace {

// Ten samples make a millisecond, so a leader of 2500 samples is 250 ms long.
constexpr std::uint32_t rate = 10000;  // samples per second; records here are 1000 samples long

// The last byte is the checksum, the sum of the bytes before it: 0x55 + 0x55 + 0x01 = 0xab and
// 0x55 + 0x55 + 0x02 = 0xac. The bad bytes pair the data of the first with the checksum of the
// second. The unsynced ones add up too, 0x12 + 0x12 = 0x24, but lack the leading 0x55 bytes.
const std::vector<std::uint8_t> good_bytes{0x55, 0x55, 0x01, 0xab};
const std::vector<std::uint8_t> other_good_bytes{0x55, 0x55, 0x02, 0xac};
const std::vector<std::uint8_t> bad_bytes{0x55, 0x55, 0x01, 0xac};
const std::vector<std::uint8_t> unsynced_bytes{0x12, 0x12, 0x24};  // its checksum holds

// Leaves reader at its initial value, which summary() has to show as D. The 9999 fits no leader
// used here, so a test can tell when the merge has replaced it.
decoded_record found_by_default(std::uint64_t position, const std::vector<std::uint8_t>& bytes,
                                std::uint64_t length = 1000)
{
    decoded_record d;
    d.leader_start = position - 2500;
    d.first_start_bit = position;
    d.end = position + length;
    d.leader_ms = 9999;  // as the default decoder measures it, folds and all
    d.bytes = bytes;
    return d;
}

// The leader starts 2600 samples ahead, 260 ms at this rate, against 2500 for the default reading,
// so that a test can tell whose leader a merged record carries. The doubt is the rescue decoder's
// own about its reading, and tape says whether the place sounds like a tape.
decoded_record found_by_rescue(std::uint64_t position, const std::vector<std::uint8_t>& bytes,
                               reading_doubt doubt = reading_doubt::none, bool tape = true)
{
    decoded_record r;
    r.leader_start = position - 2600;
    r.first_start_bit = position;
    r.end = position + 1000;
    r.leader_ms = 260;
    r.bytes = bytes;
    r.reader = record_reader::rescue_decoder;
    r.doubt = doubt;
    r.sounds_like_tape = tape;
    return r;
}

// What the merge keeps, a word a record: D or R for the decoder it comes from,
// + when verified or - and why not, @ and the position; then the noise dropped.
std::string summary(const merged_timeline& merged)
{
    std::string s;
    for (const merged_record& m : merged.records)
        s += std::string(m.record.reader == record_reader::rescue_decoder ? "R" : "D") +
             (m.good() ? "+" : std::string("-(") + reason_text(m.why_bad) + ")") + "@" +
             std::to_string(m.record.first_start_bit) + " ";
    return s + "noise " + std::to_string(merged.noise_stretches);
}

struct merge_case {
    const char* name;
    std::vector<decoded_record> by_default;
    std::vector<decoded_record> by_rescue;
    std::string kept;
};

// The test names come from here as well, through PrintToStringParamName, so a case's name must be
// made of letters, digits and underscores.
void PrintTo(const merge_case& c, std::ostream* out) { *out << c.name; }

class merge : public ::testing::TestWithParam<merge_case> {};

TEST_P(merge, keeps_one_reading_a_record_in_tape_order)
{
    const merge_case& c = GetParam();
    EXPECT_EQ(summary(merge_records(c.by_default, c.by_rescue, rate)), c.kept);
}

// The decoders place one record 10 samples apart, 5000 and 5010, so the position shows whose
// reading stayed. A rescued record at 5000 ends at 6000: a default reading from 5700 to 8700
// crosses it and goes, one from 6300 stays. The leader before 20000 starts at 17400, so a reading
// from 18000 to 18300 lies inside it and is dropped without being counted as noise. Readings at
// 1000 and 1100 overlap and make one stretch, and the one at 30000 makes the second.
INSTANTIATE_TEST_SUITE_P(
    cases, merge,
    ::testing::Values(
        merge_case{"a_default_record_the_rescue_reads_alike_stays",
                   {found_by_default(5000, good_bytes)}, {found_by_rescue(5010, good_bytes)}, "D+@5000 noise 0"},
        merge_case{"a_default_record_read_by_it_alone_is_not_verified",
                   {found_by_default(5000, good_bytes)}, {}, "D-(read by the default decoder alone)@5000 noise 0"},
        merge_case{"a_verified_rescued_record_takes_the_place_of_a_default_reading_that_differs",
                   {found_by_default(5000, other_good_bytes)}, {found_by_rescue(5010, good_bytes)}, "R+@5010 noise 0"},
        merge_case{"the_default_reading_confirms_a_rescued_one_with_unclear_bits",
                   {found_by_default(5000, good_bytes)},
                   {found_by_rescue(5010, good_bytes, reading_doubt::uncertain_bits)}, "D+@5000 noise 0"},
        merge_case{"a_bad_default_record_gives_way_to_a_verified_rescued_one",
                   {found_by_default(5000, bad_bytes)}, {found_by_rescue(5010, good_bytes)}, "R+@5010 noise 0"},
        merge_case{"where_neither_is_verified_the_reading_whose_checksum_holds_stays",
                   {found_by_default(5000, bad_bytes)},
                   {found_by_rescue(5010, other_good_bytes, reading_doubt::uncertain_bits)},
                   "R-(uncertain bits)@5010 noise 0"},
        merge_case{"where_both_fail_the_rescued_reading_stays",
                   {found_by_default(5000, bad_bytes)}, {found_by_rescue(5010, bad_bytes)}, "R-(checksum)@5010 noise 0"},
        merge_case{"bits_lost_in_a_dropout_stay_in_doubt_though_the_default_reads_them_alike",
                   {found_by_default(5000, good_bytes)}, {found_by_rescue(5010, good_bytes, reading_doubt::signal_lost)},
                   "R-(signal lost)@5010 noise 0"},
        merge_case{"a_record_cut_short_stays_in_doubt_though_the_default_reads_it_alike",
                   {found_by_default(5000, good_bytes)}, {found_by_rescue(5010, good_bytes, reading_doubt::cut_short)},
                   "R-(cut short)@5010 noise 0"},
        merge_case{"channels_that_differ_leave_a_record_in_doubt",
                   {}, {found_by_rescue(5010, good_bytes, reading_doubt::readings_differ)},
                   "R-(two readings differ)@5010 noise 0"},
        merge_case{"the_sync_pattern_alone_holds_no_data",
                   {}, {found_by_rescue(5000, {0x55, 0x55, 0x55, 0x55, 0x55})}, "R-(no data)@5000 noise 0"},
        merge_case{"a_default_reading_without_sync_bytes_where_no_tape_is_heard_is_noise",
                   {found_by_default(5000, unsynced_bytes)}, {}, "noise 1"},
        merge_case{"a_default_reading_without_sync_bytes_over_a_tape_stays",
                   {found_by_default(5000, unsynced_bytes)},
                   {found_by_rescue(20000, good_bytes), found_by_rescue(5010, unsynced_bytes)},
                   "R-(no sync bytes)@5010 R+@20000 noise 0"},
        merge_case{"a_default_reading_with_sync_bytes_stays_wherever_it_lies",
                   {found_by_default(5000, bad_bytes)}, {}, "D-(checksum)@5000 noise 0"},
        merge_case{"a_rescued_reading_that_sounds_like_no_tape_is_noise",
                   {}, {found_by_rescue(5000, bad_bytes, reading_doubt::uncertain_bits, false)}, "noise 1"},
        merge_case{"a_reading_without_sync_bytes_inside_a_leader_is_noise",
                   {found_by_default(18000, unsynced_bytes, 300)}, {found_by_rescue(20000, good_bytes)},
                   "R+@20000 noise 0"},
        merge_case{"noise_in_one_place_is_one_stretch",
                   {found_by_default(1000, unsynced_bytes), found_by_default(30000, unsynced_bytes)},
                   {found_by_rescue(1100, unsynced_bytes, reading_doubt::uncertain_bits, false)}, "noise 2"},
        merge_case{"the_pieces_of_a_record_the_default_split_give_way_together",
                   {found_by_default(5000, bad_bytes), found_by_default(5600, bad_bytes)},
                   {found_by_rescue(5000, good_bytes)}, "R+@5000 noise 0"},
        merge_case{"a_reading_across_a_verified_record_is_no_second_record",
                   {found_by_default(5700, bad_bytes, 3000)}, {found_by_rescue(5000, good_bytes)}, "R+@5000 noise 0"},
        merge_case{"a_default_record_just_past_the_rescued_one_stays",
                   {found_by_default(6300, bad_bytes)}, {found_by_rescue(5000, good_bytes)},
                   "R+@5000 D-(checksum)@6300 noise 0"},
        merge_case{"records_come_out_in_tape_order",
                   {found_by_default(9000, good_bytes), found_by_default(3000, bad_bytes)},
                   {found_by_rescue(1000, other_good_bytes), found_by_rescue(3005, good_bytes),
                    found_by_rescue(9010, good_bytes)},
                   "R+@1000 R+@3005 D+@9000 noise 0"}),
    ::testing::PrintToStringParamName());

TEST(merge_result, a_default_record_takes_the_leader_the_rescue_decoder_measured)
{
    decoded_record d = found_by_default(5000, good_bytes);
    merged_timeline alone = merge_records({d}, {}, rate);
    ASSERT_EQ(alone.records.size(), 1u);
    EXPECT_EQ(alone.records[0].record.leader_ms, 250u);  // from its first start bit back to its leader's start

    // Now the rescued reading lends its leader's start, 2410, while the record itself remains the
    // default decoder's.
    merged_timeline both = merge_records({d}, {found_by_rescue(5010, good_bytes)}, rate);
    ASSERT_EQ(both.records.size(), 1u);
    EXPECT_EQ(both.records[0].record.reader, record_reader::default_decoder);
    EXPECT_EQ(both.records[0].record.leader_ms, 259u);  // 5000 - (5010 - 2600) samples
    EXPECT_EQ(both.records[0].record.bytes, good_bytes);
}

TEST(merge_result, a_rescued_record_keeps_its_own_leader_and_bytes)
{
    merged_timeline merged = merge_records({}, {found_by_rescue(5000, good_bytes)}, rate);
    ASSERT_EQ(merged.records.size(), 1u);
    EXPECT_EQ(merged.records[0].record.leader_ms, 260u);
    EXPECT_EQ(merged.records[0].record.bytes, good_bytes);
}

// A timeline of records, each read by either decoder or both, alike or not,
// well or badly, at rates a little apart; noise and split pieces between
// them; leaders of any length, some reaching back over the records before,
// some none; records close enough that one's leader begins in the one before,
// or that they overlap, or apart.
struct random_timeline {
    std::vector<decoded_record> by_default;
    std::vector<decoded_record> by_rescue;
};

// Walks along the tape and lets chance decide which decoder reads a record and how well. The same
// seed gives the same timeline again, so the seed in a failure message is enough to repeat it.
random_timeline make_timeline(std::uint32_t seed)
{
    std::mt19937 random(seed);
    auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(random) < p; };
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const std::vector<std::uint8_t>* readings[] = {&good_bytes, &other_good_bytes, &bad_bytes, &unsynced_bytes};
    const reading_doubt doubts[] = {reading_doubt::none, reading_doubt::uncertain_bits, reading_doubt::signal_lost,
                                    reading_doubt::readings_differ};
    random_timeline t;
    // Far enough in that no subtraction below falls under zero and wraps. The first record lies at
    // 31100 or later, and the longest leader is 20999 samples, plus up to 299 for a rescued one:
    // 31100 - 21298 = 9802.
    std::uint64_t at = 30000;
    for (int k = 0; k < 300; ++k) {
        // About half the steps are 1100 to 1499 samples, short enough for a reading of up to 1599
        // to run into the next record; the others are 1500 to 7499.
        at += chance(0.5) ? 1100 + random() % 400 : 1500 + random() % 6000;
        // About one leader in ten is 1000 to 20999 samples long and can reach back over several
        // records. Of the rest a fifth are missing, and the others are 200 to 2699 samples long.
        const std::uint64_t leader = chance(0.1) ? 1000 + random() % 20000 : chance(0.2) ? 0 : 200 + random() % 2500;
        if (chance(0.7)) {
            // Each decoder gets its own offset of 0 to 99 samples and its own choice of bytes, so
            // two readings of a record can agree, differ or both fail.
            decoded_record d = found_by_default(at + random() % 100, *readings[pick(4)], 600 + random() % 1000);
            d.leader_start = d.first_start_bit - leader;
            t.by_default.push_back(d);
            if (chance(0.1))  // the default decoder split it
                t.by_default.push_back(found_by_default(d.end + 5, bad_bytes, 400));
        }
        if (chance(0.7)) {
            decoded_record r = found_by_rescue(at + random() % 100, *readings[pick(4)], doubts[pick(4)], !chance(0.1));
            r.leader_start = r.first_start_bit - leader - random() % 300;
            t.by_rescue.push_back(r);
        }
        if (chance(0.2))  // noise, in the record or in the gap after it
            t.by_default.push_back(found_by_default(at + random() % 3000, unsynced_bytes, 300 + random() % 900));
        // The check for leader > 0 also keeps random() % leader from dividing by zero.
        if (leader > 0 && chance(0.2))  // a blip in its leader
            t.by_default.push_back(found_by_default(at - random() % leader, unsynced_bytes, 50 + random() % 200));
    }
    for (decoded_record& r : t.by_rescue)
        r.bit_rate = 550 + random() % 100;
    auto by_start = [](const decoded_record& a, const decoded_record& b) { return a.first_start_bit < b.first_start_bit; };
    // Blips and noise were added out of tape order: a blip goes in after the record whose leader
    // it lies in. A stable sort keeps readings with equal starts in the order they were added.
    std::stable_sort(t.by_default.begin(), t.by_default.end(), by_start);
    std::stable_sort(t.by_rescue.begin(), t.by_rescue.end(), by_start);
    return t;
}

// Gathers the records in the order the streamed merge sends them out. The noise count does not
// come this way; the test fills it in from the merge at the end.
struct collected_timeline final : timeline_sink {
    void take(merged_record record) override { timeline.records.push_back(std::move(record)); }
    void take_stretch(two_tone_stretch) override { ADD_FAILURE() << "no stretch was given"; }
    merged_timeline timeline;
};

// Each record as it goes out: the words of summary(), its leader, rate and bytes.
std::string details(const merged_timeline& merged)
{
    std::string s = summary(merged);
    for (const merged_record& m : merged.records) {
        s += '\n';
        s += std::to_string(m.record.leader_ms);
        s += ' ';
        s += std::to_string(m.record.bit_rate);
        for (std::uint8_t b : m.record.bytes) {
            s += ' ';
            s += std::to_string(b);
        }
    }
    return s;
}

// Rescue mode merges the timeline bit by bit, as the rescue decode settles it:
// the default decoder's records from the spool, the rescue decoder's each
// followed by the furthest point that the rescue decoder may call settled (the
// leader of the earliest reading still to come). The records, their verdicts,
// leaders, rates and bytes and the noise are those of the whole timeline merged
// at once, and most of them went out before the end.
TEST(streamed_merge, is_the_whole_timeline_merged_at_once)
{
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
        const random_timeline t = make_timeline(seed);
        record_spool spool;
        for (const decoded_record& d : t.by_default)
            spool.take(d);
        ASSERT_TRUE(spool.rewind()) << spool.error();
        collected_timeline out;
        record_merge merge(rate, spool, out);
        for (std::size_t i = 0; i < t.by_rescue.size(); ++i) {
            merge.take(t.by_rescue[i]);
            // The minimum runs over all later readings, not the next one alone, since a long
            // leader can start before the leaders of the records ahead of it. With the next leader
            // at 39000 and a later one at 22000, the tape is settled up to 22000 and no further.
            std::uint64_t settled = UINT64_MAX;
            for (std::size_t j = i + 1; j < t.by_rescue.size(); ++j)
                settled = std::min(settled, t.by_rescue[j].leader_start);
            // After the last reading there is no later leader and the largest value remains;
            // finish() then settles the rest.
            if (settled != UINT64_MAX)
                merge.settled_before(settled);
        }
        // Counted before finish(): a merge that held its records back until the end would fall
        // short of the half demanded below.
        const std::size_t before_the_end = out.timeline.records.size();
        merge.finish();
        // Asked again after the merge, since reading the spool back can fail on the way.
        EXPECT_EQ(spool.error(), "");
        out.timeline.noise_stretches = merge.noise_stretches();
        const merged_timeline whole = merge_records(t.by_default, t.by_rescue, rate);
        // Guards against a comparison of nearly empty timelines. Of the 300 places some are read
        // by neither decoder, so fewer than 300 records would be no surprise.
        EXPECT_GT(whole.records.size(), 200u);
        EXPECT_GT(before_the_end, whole.records.size() / 2) << "seed " << seed;  // settled as it went
        EXPECT_EQ(details(out.timeline), details(whole)) << "seed " << seed;
    }
}

}  // namespace

