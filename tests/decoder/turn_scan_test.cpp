// The fast walk against the literal one: the same samples, cut into blocks at
// random, moved about in their buffer as the stream moves them, with the
// window of turns now and then thrown away; every call must end alike.
#include "literal_detector.h"
#include "signal_families.h"
#include "turn_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace {

struct walk_case {
    const signal_family* family;
    std::uint32_t rate;
    std::uint16_t bits;
    std::uint32_t min_period_len;
};

std::string name_of(const walk_case& c)
{
    std::ostringstream name;
    name << c.family->name;
    if (c.family == &tape_family())
        name << "_" << c.rate << "_" << c.bits << "bit";
    name << "_min_" << c.min_period_len;
    return name.str();
}

void PrintTo(const walk_case& c, std::ostream* os) { *os << name_of(c); }

std::string describe(const period_walk& walk)
{
    std::ostringstream os;
    os << "rising " << unsigned{walk.rising} << ", extreme " << walk.extreme << ", counted "
       << walk.counted;
    return os.str();
}

// The samples as the walks see them: a stretch of the recording in a buffer,
// refilled at random moments by random amounts, with noise past the held
// samples where a walk may look but must not use what it sees.
class split_feed {
public:
    split_feed(const std::vector<std::uint8_t>& recording, std::mt19937& random)
        : recording_(recording), random_(random), buf_(capacity + scan_overrun)
    {
    }

    bool exhausted() const { return base_ + ndx_ == recording_.size(); }
    std::uint32_t position() const { return base_ + ndx_; }
    std::uint32_t held() const { return held_; }
    std::uint32_t ndx() const { return ndx_; }
    void consume_to(std::uint32_t stop) { ndx_ = stop; }
    const std::uint8_t* samples() const { return buf_.data(); }

    // Appends more samples, first moving the unread ones to the front when
    // asked or when the buffer is full: either way samples the walks may
    // have looked at change, so the window goes.
    void refill(turn_window& window, bool to_front)
    {
        if (to_front || held_ == capacity) {
            std::copy(buf_.begin() + ndx_, buf_.begin() + held_, buf_.begin());
            base_ += ndx_;
            held_ -= ndx_;
            ndx_ = 0;
        }
        auto left = static_cast<std::uint32_t>(recording_.size()) - base_ - held_;
        std::uint32_t added = std::min({capacity - held_, left, 1 + static_cast<std::uint32_t>(random_() % capacity)});
        std::copy_n(recording_.begin() + base_ + held_, added, buf_.begin() + held_);
        held_ += added;
        std::generate(buf_.begin() + held_, buf_.end(), [this] { return static_cast<std::uint8_t>(random_()); });
        window.valid = false;
    }

private:
    static constexpr std::uint32_t capacity = 1024;
    const std::vector<std::uint8_t>& recording_;
    std::mt19937& random_;
    std::vector<std::uint8_t> buf_;
    std::uint32_t base_ = 0;  // the recording's index of buf_[0]
    std::uint32_t held_ = 0;
    std::uint32_t ndx_ = 0;
};

class fast_walk : public ::testing::TestWithParam<walk_case> {};

TEST_P(fast_walk, repeats_the_literal_walk_in_any_block_split)
{
    const walk_case& c = GetParam();
    const bool tape = c.family == &tape_family();
    const std::uint32_t seeds = tape ? 3 : 25;
    const std::uint32_t space_period_min = c.min_period_len == 6 ? 10 : 6;
    for (std::uint32_t seed = 1; seed <= seeds; ++seed) {
        std::mt19937 random(seed);
        std::size_t length = tape ? SIZE_MAX : 1 + random() % 3000;
        std::vector<std::uint8_t> recording = stream_samples(c.bits, c.family->make(random, length, c.rate, c.bits));
        const std::string where = name_of(c) + ", seed " + std::to_string(seed);

        split_feed feed(recording, random);
        period_walk walk = starting_walk(recording);
        turn_window window{};
        std::vector<std::uint32_t> fast_periods;
        while (!feed.exhausted()) {
            if (feed.ndx() == feed.held() || random() % 8 == 0)
                feed.refill(window, random() % 2 == 0);
            else if (random() % 16 == 0)
                window.valid = false;
            const std::uint32_t ndx = feed.ndx();
            std::uint32_t step = random() % 4 == 0 ? 1 + random() % 4 : 1 + random() % 300;
            std::uint32_t limit = ndx + std::min(feed.held() - ndx, step);

            const period_walk before = walk;
            period_walk expected = before;
            std::uint32_t expected_stop = literal_turn_scan(feed.samples(), ndx, limit, c.min_period_len, expected);
            std::uint32_t stop = turn_scan(feed.samples(), ndx, limit, c.min_period_len, walk, window);
            if (stop != expected_stop || walk.rising != expected.rising || walk.extreme != expected.extreme ||
                walk.counted != expected.counted) {
                FAIL() << where << ": the walk from sample " << feed.position() << " (buffer index " << ndx
                       << ", limit " << limit << ") with " << describe(before) << " stops at " << stop << " with "
                       << describe(walk) << ", the literal walk at " << expected_stop << " with " << describe(expected);
            }
            feed.consume_to(stop);
            if (stop < limit) {
                fast_periods.push_back(walk.counted);
                walk.counted = 0;
            }
        }
        if (walk.counted != 0)
            fast_periods.push_back(walk.counted);

        std::vector<std::uint32_t> literal_lengths;
        for (const classified_period& p : literal_periods(recording, c.min_period_len, space_period_min))
            literal_lengths.push_back(p.len);
        ASSERT_EQ(fast_periods, literal_lengths) << where;
    }
}

std::vector<walk_case> walk_cases()
{
    std::vector<walk_case> cases;
    for (std::uint32_t min_period_len : {6u, 3u})
        for (const signal_family& family : signal_families()) {
            if (&family != &tape_family()) {
                cases.push_back({&family, 44100, 8, min_period_len});
                continue;
            }
            for (std::uint32_t rate : {44100u, 22050u})
                for (std::uint16_t bits : {8, 16})
                    cases.push_back({&family, rate, bits, min_period_len});
        }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(families, fast_walk, ::testing::ValuesIn(walk_cases()),
                         [](const auto& info) { return name_of(info.param); });

}  // namespace
