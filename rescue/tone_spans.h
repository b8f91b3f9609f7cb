// The stretches of clean two-tone signal that the hunt for records passes
// through: each run of mark and of space with the step where it begins, so
// that a stretch that holds no record (a copy protection's tones, a stream of
// bytes without sync bytes) can be kept as it sounds. A stretch of mark alone
// (a leader), hiss, silence and clicks make none.
#pragma once

#include "rescue_records.h"

#include <cstdint>
#include <optional>
#include <vector>

struct tone_run {
    double start;  // step where it begins
    bool mark;
};

struct tone_span {
    std::vector<tone_run> runs;
    double end;    // step where its last run ends
};

class tone_span_tracker {
public:
    // Step k heard with the two tones' phase advances per step.
    void step(const baseband_track& track, std::uint64_t k, double mark, double space);
    // A record's leader begins at a step: the stretch ends there.
    void cut(double at);
    void finish();

    // The stretches closed so far, taken out.
    std::vector<tone_span> take();
    // The step where the first stretch not taken out yet, closed or open, begins.
    std::optional<double> held_from() const;

private:
    void close(double end);

    std::vector<tone_run> runs_;
    double last_heard_ = 0;    // step just after the last step with a clear tone
    double last_side_ = 0;
    unsigned quiet_ = 0;       // steps in a row without a clear tone
    std::vector<tone_span> closed_;
    double tuned_mark_ = 0, tuned_space_ = 0;  // the tones the turns below are for
    std::complex<double> to_mark_ = 1, to_space_ = 1, to_middle_ = 1;
};
