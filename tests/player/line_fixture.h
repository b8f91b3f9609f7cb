// Runs the built tapefeed on an image, with the far end of its line read as
// it plays.
#pragma once

#include "player_fixture.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <memory>

struct feed_result {
    program_result run;
    received got;
    std::int64_t start_ns;  // taken before the program was started
};

constexpr std::int64_t ns_per_ms = 1'000'000;

// The time a paced line takes for one byte at a rate.
inline std::int64_t frame_ns(std::uint32_t baud)
{
    return 10'000'000'000LL / baud;
}

inline run_options in_dir(const temp_dir& dir)
{
    run_options options;
    options.work_dir = dir.path();
    return options;
}

class line_test : public ::testing::Test {
protected:
    temp_dir dir;

    feed_result feed(const far_end& end, const std::string& image, double timeout_seconds = 20)
    {
        write_file(dir / "tape.cas", image);
        line_reader reader(end.read_fd());
        run_options options = in_dir(dir);
        options.timeout_seconds = timeout_seconds;
        std::int64_t start = now_ns();
        program_result run = run_program(TAPEFEED_PATH, {"tape.cas", end.device()}, options);
        return {run, reader.finish(), start};
    }
};
