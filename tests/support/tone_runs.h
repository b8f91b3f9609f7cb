// Tone runs measured back from samples by their zero crossings, as a tape
// reader with no knowledge of how they were made would see them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// Zero crossings in samples [from, to), each placed between its two samples
// by interpolation; rising ones only, or both kinds.
std::vector<double> zero_crossings(std::span<const double> samples, std::size_t from, std::size_t to, bool both);

struct measured_run {
    bool mark;
    double start, end;  // in samples, at zero crossings
};

// The runs of mark and space tone: each half period is judged by the whole
// period it ends, shorter or longer than midway between the two tones' periods
// (a square wave's halves fall on whole samples, 4 or 5 for both tones at 44100 Hz).
std::vector<measured_run> measure_tone_runs(std::span<const double> samples, std::uint32_t rate);
