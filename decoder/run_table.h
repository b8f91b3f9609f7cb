// The run table and the decode driver: periods are classified as mark or
// space and gathered into runs; the table goes to the record decoder at every
// leader end, when it is full and when the samples are exhausted.
#pragma once

#include <cstdint>

constexpr std::uint16_t kind_space = 0;
constexpr std::uint16_t kind_mark = 1;

extern std::uint16_t run_kind;

// Mark for periods shorter or longer than a space period.
std::uint16_t period_kind(std::uint32_t period_class);

void decode_samples();
void add_period(std::uint32_t length, std::uint16_t kind);

void reset_run_table();
