#include "decoder_fixture.h"

#include "run_state.h"
#include "run_table.h"
#include "sample_stream.h"
#include "wav_reader.h"

namespace {

TEST_F(decoder_test, accumulates_the_worked_example_period_by_period)
{
    open_recording(44100, {});
    set_table({{0, 0, 0}});
    run_kind = kind_mark;
    struct step {
        std::uint32_t length;
        std::uint16_t kind;
        table_t after;
        std::uint32_t pos;
    };
    std::vector<step> steps{
        {9, kind_mark, {{0, 9, 0}}, 9},
        {8, kind_mark, {{0, 17, 0}}, 17},
        {11, kind_space, {{0, 17, 11}}, 28},
        {11, kind_space, {{0, 17, 22}}, 39},
        {8, kind_mark, {{0, 17, 22}, {39, 8, 0}}, 47},
        {9, kind_mark, {{0, 17, 22}, {39, 17, 0}}, 56},
        {11, kind_space, {{0, 17, 22}, {39, 17, 11}}, 67},
    };
    for (const step& s : steps) {
        add_period(s.length, s.kind);
        EXPECT_EQ(table(), s.after);
        EXPECT_EQ(sample_pos, s.pos);
    }
}

struct kind_case {
    std::uint32_t rate, period_class;
    std::uint16_t kind;
};

void PrintTo(const kind_case& c, std::ostream* os) { *os << c.rate << "_" << c.period_class; }

class period_kinds : public decoder_test, public ::testing::WithParamInterface<kind_case> {};

TEST_P(period_kinds, space_covers_space_period_min_to_max)
{
    open_recording(GetParam().rate, {});
    EXPECT_EQ(period_kind(GetParam().period_class), GetParam().kind);
}

INSTANTIATE_TEST_SUITE_P(bounds, period_kinds,
                         ::testing::Values(kind_case{44100, 9, kind_mark}, kind_case{44100, 10, kind_space},
                                           kind_case{44100, 14, kind_space}, kind_case{44100, 15, kind_mark},
                                           kind_case{44100, 1, kind_mark}, kind_case{22050, 5, kind_mark},
                                           kind_case{22050, 6, kind_space}, kind_case{22050, 7, kind_space},
                                           kind_case{22050, 8, kind_mark}));

struct leader_end_case {
    const char* name;
    std::uint32_t mark;  // of the run that a space period ends
    table_t after;
};

void PrintTo(const leader_end_case& c, std::ostream* os) { *os << c.name; }

class leader_ends : public decoder_test, public ::testing::WithParamInterface<leader_end_case> {};

// A record decoder call shows as the leader becoming entry 0.
TEST_P(leader_ends, come_with_a_space_after_a_mark_longer_than_leader_min_len)
{
    open_recording(44100, {});
    std::uint32_t mark = GetParam().mark;
    set_table({{0, 5000, 74}, {5074, mark, 0}});
    run_kind = kind_mark;
    sample_pos = 5074 + mark;
    add_period(11, kind_space);
    EXPECT_EQ(table(), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(
    marks, leader_ends,
    ::testing::Values(leader_end_case{"mark_of_1000_goes_on", 1000, {{0, 5000, 74}, {5074, 1000, 11}}},
                      // the record before it is too short and is folded into the leader
                      leader_end_case{"mark_of_1001_ends_a_leader", 1001, {{5074, 1001 + 5074, 11}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(decoder_test, a_full_table_goes_to_the_record_decoder_before_the_next_mark_run)
{
    open_recording(44100, {});
    open_outputs();
    table_t entries{{0, 5000, 74}};
    for (std::uint32_t i = 1; i < sample_tbl_size; ++i)
        entries.push_back({5000 + 148 * i - 74, 74, 74});
    set_table(entries);
    run_kind = kind_space;
    sample_pos = 5000 + 148 * sample_tbl_size;

    testing::internal::CaptureStderr();
    add_period(11, kind_space);
    EXPECT_EQ(sample_tbl_ndx, sample_tbl_size - 1) << "space periods still extend the last entry";
    EXPECT_EQ(sample_tbl[sample_tbl_ndx].Space, 85u);
    std::uint32_t mark_start = sample_pos;
    add_period(8, kind_mark);
    std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(err.rfind("At ", 0), 0u) << err;
    EXPECT_EQ(table(), (table_t{{entries.back()[0], 74, 85}, {mark_start, 8, 0}}));
}

// 2^32 samples are 27 hours at 44100 Hz, as long a mark tone as a FIFO or a
// data chunk of unstated length can bring.
TEST_F(decoder_test, positions_and_runs_go_on_beyond_2_to_the_32_samples)
{
    constexpr std::uint64_t two_to_the_32 = std::uint64_t{1} << 32;
    open_recording(44100, {});
    set_table({{0, two_to_the_32 - 8, 0}});
    run_kind = kind_mark;
    sample_pos = two_to_the_32 - 8;
    add_period(8, kind_mark);
    add_period(11, kind_space);
    add_period(9, kind_mark);
    EXPECT_EQ(table(), (table_t{{0, two_to_the_32, 11}, {two_to_the_32 + 11, 9, 0}}));
    EXPECT_EQ(sample_pos, two_to_the_32 + 20);
}

struct constant_recording_case {
    std::uint32_t rate;
    table_t after;
};

void PrintTo(const constant_recording_case& c, std::ostream* os) { *os << c.rate; }

class constant_recordings : public decoder_test, public ::testing::WithParamInterface<constant_recording_case> {};

TEST_P(constant_recordings, stay_in_entry_0)
{
    open_recording(GetParam().rate, std::vector<std::uint8_t>(7000, 100));
    testing::internal::CaptureStdout();
    decode_samples();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n");
    EXPECT_EQ(table(), GetParam().after);
}

// 7-sample periods are mark at 44100 Hz and space at 22050 Hz.
INSTANTIATE_TEST_SUITE_P(rates, constant_recordings,
                         ::testing::Values(constant_recording_case{44100, {{0, 7000, 0}}},
                                           constant_recording_case{22050, {{0, 0, 7000}}}),
                         [](const auto& info) { return std::to_string(info.param.rate); });

}  // namespace
