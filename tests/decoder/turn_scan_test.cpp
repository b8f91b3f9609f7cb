// The fast walk against the literal one: the same samples, cut into blocks at
// random and put at random places in a buffer of noise; every call must end
// alike, and the periods must not depend on where the blocks were cut.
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

std::string describe_ends(const std::vector<std::uint32_t>& ends)
{
    std::ostringstream os;
    for (std::uint32_t e : ends)
        os << " " << e;
    return os.str();
}

// One block of the recording at offset in a buffer of random bytes, as much
// again as a walk may look at past it: what it sees there it must not use.
std::vector<std::uint8_t> block_in_noise(const std::vector<std::uint8_t>& recording, std::uint32_t begin,
                                         std::uint32_t end, std::uint32_t offset, std::mt19937& random)
{
    std::vector<std::uint8_t> buffer(offset + (end - begin) + scan_overrun);
    std::generate(buffer.begin(), buffer.end(), [&random] { return static_cast<std::uint8_t>(random()); });
    std::copy(recording.begin() + begin, recording.begin() + end, buffer.begin() + offset);
    return buffer;
}

class fast_walk : public ::testing::TestWithParam<walk_case> {};

TEST_P(fast_walk, repeats_the_literal_walk_in_any_block_split)
{
    const walk_case& c = GetParam();
    const bool tape = c.family == &tape_family();
    const std::uint32_t seeds = tape ? 3 : 25;
    for (std::uint32_t seed = 1; seed <= seeds; ++seed) {
        std::mt19937 random(seed);
        std::size_t length = tape ? SIZE_MAX : 1 + random() % 3000;
        std::vector<std::uint8_t> recording = stream_samples(c.bits, c.family->make(random, length, c.rate, c.bits));
        const auto size = static_cast<std::uint32_t>(recording.size());
        const std::string where = name_of(c) + ", seed " + std::to_string(seed);

        period_walk walk = starting_walk(recording);
        period_walk literal = walk;
        std::vector<std::uint32_t> fast_ends;  // as indices of the recording
        for (std::uint32_t begin = 0; begin < size;) {
            std::uint32_t step = random() % 4 == 0 ? 1 + random() % 4 : 1 + random() % 300;
            std::uint32_t end = std::min(size, begin + step);
            std::uint32_t offset = random() % 64;
            std::vector<std::uint8_t> buffer = block_in_noise(recording, begin, end, offset, random);
            const std::uint32_t from = offset, limit = offset + (end - begin);

            const period_walk before = walk;
            std::vector<std::uint32_t> ends(limit - from), expected(limit - from);
            ends.resize(turn_scan(buffer.data(), from, limit, c.min_period_len, walk, ends.data()));
            expected.resize(literal_turn_scan(buffer.data(), from, limit, c.min_period_len, literal, expected.data()));
            if (ends != expected || walk.rising != literal.rising || walk.extreme != literal.extreme ||
                walk.counted != literal.counted) {
                FAIL() << where << ": the walk over samples " << begin << " to " << end - 1 << " (buffer index "
                       << from << ") from " << describe(before) << " ends periods at" << describe_ends(ends)
                       << " and leaves " << describe(walk) << "; the literal walk ends them at"
                       << describe_ends(expected) << " and leaves " << describe(literal);
            }
            for (std::uint32_t e : ends)
                fast_ends.push_back(begin + e - from);
            begin = end;
        }

        period_walk whole = starting_walk(recording);
        std::vector<std::uint32_t> whole_ends(size);
        whole_ends.resize(literal_turn_scan(recording.data(), 0, size, c.min_period_len, whole, whole_ends.data()));
        ASSERT_EQ(fast_ends, whole_ends) << where << ": the periods depend on where the blocks were cut";
        ASSERT_EQ(walk.counted, whole.counted) << where << ": the last, partial period";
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
