// The status line of a long playback: when standard error is a terminal, one
// line rewritten in place with the record being played of how many, the time
// played and the time left, worked out from the image's leaders, sizes and
// baud rates.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

// When each record begins after the start of the tape, and how long the
// whole tape plays, in milliseconds.
struct tape_plan {
    std::vector<std::int64_t> record_start_ms;
    std::int64_t total_ms = 0;
};

// Reads the image from its current position to its end and back, adding up
// each record's leader and its bytes at the rate the line runs at then, and
// the pauses and durations of fsk signals.
tape_plan plan_tape(std::FILE* image);

class status_line {
public:
    // Shows nothing unless standard error is a terminal.
    void start(std::FILE* image);
    // Record index (from 0), played_in_record_ms into it.
    void show(std::size_t index, std::int64_t played_in_record_ms);
    // Whether the line is shown at all.
    bool active() const { return active_; }

private:
    bool active_ = false;
    tape_plan plan_;
};
