// How long the records of an image take to play, as the status line counts it.
#include "player_fixture.h"
#include "run_program.h"
#include "status_line.h"

#include <gtest/gtest.h>

namespace {

// starts holds, in milliseconds, where each record begins with its leader, and total is the end of
// the last sound. The name becomes part of the test's name, so it must be unique and made of
// letters, digits and underscores.
struct plan_case {
    const char* name;
    std::string image;
    std::vector<std::int64_t> starts;
    std::int64_t total;
};

void PrintTo(const plan_case& c, std::ostream* os) { *os << c.name; }

class feed_tape_plan : public ::testing::TestWithParam<plan_case> {};

TEST_P(feed_tape_plan, adds_up_leaders_and_bytes_at_the_line_rate_and_reads_the_image_back_to_where_it_was)
{
    temp_dir dir;
    write_file(dir / "tape.cas", untitled + GetParam().image);
    std::FILE* image = std::fopen((dir / "tape.cas").c_str(), "rb");
    ASSERT_NE(image, nullptr);
    // The plan is made from the current position, here just past the first chunk, and must leave
    // the file there for playing to go on from.
    ASSERT_EQ(std::fseek(image, static_cast<long>(untitled.size()), SEEK_SET), 0);
    tape_plan plan = plan_tape(image);
    EXPECT_EQ(std::ftell(image), static_cast<long>(untitled.size()));
    std::fclose(image);
    EXPECT_EQ(plan.record_start_ms, GetParam().starts);
    EXPECT_EQ(plan.total_ms, GetParam().total);
}

// A byte takes ten bits: 132 bytes at 600 baud last 2200 ms, and with the 250 ms leader the next
// record starts at 2450. A baud of 0 leaves 300 in force, so 30 more bytes take 1000 ms again. The
// first fsk signal lasts 100 + 750.5 ms, which puts the record at 850; signals add time but no
// entry in starts. In the last case just the empty record's leader counts, as the 9000 bytes
// exceed the 8192 limit.
INSTANTIATE_TEST_SUITE_P(
    images, feed_tape_plan,
    ::testing::Values(
        plan_case{"no_record", "", {}, 0},
        plan_case{"standard_records_at_600", data_chunk(250, std::string(132, 'x')) + data_chunk(0, ""), {0, 2450},
                  2450},
        plan_case{"rate_kept_when_it_cannot_be_set",
                  baud_chunk(300) + data_chunk(0, std::string(30, 'x')) + baud_chunk(0) +
                      data_chunk(5, std::string(30, 'x')),
                  {0, 1000},
                  2005},
        plan_case{"rate_the_divisor_gives", baud_chunk(700) + data_chunk(0, std::string(702, 'x')), {0}, 10000},
        plan_case{"top_bit_of_a_leader_is_a_value", data_chunk(65535, ""), {0}, 65535},
        plan_case{"fsk_signals_count_their_pauses_and_durations",
                  chunk("fsk ", 100, fsk_body({5000, 2505})) + data_chunk(10, "") + chunk("fsk ", 0, fsk_body({40})),
                  {850},
                  864},
        plan_case{"chunks_not_played_count_nothing",
                  data_chunk(0, std::string(9000, 'x')) + chunk("abcd", 7, "zz") + data_chunk(100, "") +
                      data_chunk(100, "cut").substr(0, 9),
                  {0},
                  100}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
