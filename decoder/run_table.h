// The run table and the decode driver: periods are classified as mark or
// space and gathered into runs; the table goes to the record decoder at every
// leader end, when it is full and when the samples are exhausted.
#pragma once

#include <cstdint>

// Positions and run lengths are 64-bit: a recording streamed from a FIFO, or
// a data chunk of unstated length, may go on beyond 2^32 samples (27 hours).
struct run_entry {
    std::uint64_t Position;  // sample at which the mark run begins
    std::uint64_t Mark;      // length of the mark run
    std::uint64_t Space;     // length of the space run after it
};

constexpr std::uint32_t sample_tbl_size = 3000;
constexpr std::uint16_t kind_space = 0;
constexpr std::uint16_t kind_mark = 1;

extern run_entry* sample_tbl;  // reserved by the run, sample_tbl_size entries
extern std::uint32_t sample_tbl_ndx;
extern std::uint16_t run_kind;
extern std::uint64_t sample_pos;

// Mark for periods shorter or longer than a space period.
std::uint16_t period_kind(std::uint32_t period_class);

void decode_samples();
void add_period(std::uint32_t length, std::uint16_t kind);

void reset_run_table();
