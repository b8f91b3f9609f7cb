// The product's sample stream and period detector against the literal
// detector over the whole recording: whatever the rate, the width and where
// the stream's blocks fall, the decode driver sees the same periods.
#include "decoder_fixture.h"

#include "literal_detector.h"
#include "run_state.h"
#include "sample_stream.h"
#include "signal_families.h"
#include "wav_reader.h"

#include <algorithm>
#include <sstream>

namespace {

struct stream_case {
    const signal_family* family;
    std::uint32_t rate;
    std::uint16_t bits;
};

std::string name_of(const stream_case& c)
{
    std::ostringstream name;
    name << c.family->name << "_" << c.rate << "_" << c.bits << "bit";
    return name.str();
}

void PrintTo(const stream_case& c, std::ostream* os) { *os << name_of(c); }

std::string describe(const classified_period& p)
{
    std::ostringstream os;
    os << p;
    return os.str();
}

std::uint64_t samples_before(std::vector<classified_period>::const_iterator from,
                             std::vector<classified_period>::const_iterator to)
{
    std::uint64_t sum = 0;
    for (; from != to; ++from)
        sum += from->len;
    return sum;
}

class stream_periods : public decoder_test, public ::testing::WithParamInterface<stream_case> {
protected:
    // What the decode driver sees, as it asks for them.
    static std::vector<classified_period> driven_periods()
    {
        std::vector<classified_period> periods;
        start_period_detector();
        while (period_class != 0) {
            periods.push_back({period_len, period_class});
            measure_period();
        }
        return periods;
    }
};

TEST_P(stream_periods, match_the_literal_detector_over_the_whole_recording)
{
    const stream_case& c = GetParam();
    // Short of one buffer, either side of block and buffer edges, and long
    // enough for a fault in the buffer bookkeeping to build up over many refills.
    for (std::size_t length :
         {1u, 2u, 3u, 100u, 255u, 256u, 257u, 300u, 511u, 512u, 513u, 769u, 1000u, 4097u, 20000u, 150001u}) {
        std::mt19937 random(static_cast<std::uint32_t>(length));
        std::string data = c.family->make(random, length, c.rate, c.bits);
        std::vector<std::uint8_t> samples = stream_samples(c.bits, data);

        TearDown();  // a fresh run for each recording
        SetUp();
        open_wav_bytes(wav_bytes(c.rate, c.bits, data));
        std::vector<classified_period> driven = driven_periods();
        std::vector<classified_period> literal = literal_periods(samples, min_period_len, space_period_min);
        auto [at, expected] = std::mismatch(driven.begin(), driven.end(), literal.begin(), literal.end());
        ASSERT_TRUE(at == driven.end() && expected == literal.end())
            << name_of(c) << ", seed " << length << ", " << samples.size() << " samples: period "
            << at - driven.begin() << " at sample " << samples_before(driven.begin(), at) << " is "
            << (at == driven.end() ? "missing" : describe(*at)) << ", the literal detector's "
            << (expected == literal.end() ? "missing" : describe(*expected));
    }
}

std::vector<stream_case> stream_cases()
{
    std::vector<stream_case> cases;
    for (const signal_family& family : signal_families())
        for (std::uint32_t rate : {44100u, 22050u})
            for (std::uint16_t bits : {8, 16})
                cases.push_back({&family, rate, bits});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(families, stream_periods, ::testing::ValuesIn(stream_cases()),
                         [](const auto& info) { return name_of(info.param); });

}  // namespace
