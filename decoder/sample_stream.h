// The sample stream (8-bit samples out of the WAV data, 256 at a time) and the
// period detector, which cuts the stream into periods from maximum to maximum.
#pragma once

#include <cstdint>

constexpr std::uint32_t sample_buf_size = 512;
constexpr std::uint32_t sample_block = 256;

extern std::uint8_t sample_buf[sample_buf_size];
extern std::uint32_t sample_buf_ndx;
extern std::uint32_t sample_buf_len;
extern std::uint32_t samples_left;
// Sample bytes read from the data chunk so far: a data chunk that states its
// length ends there, one that does not runs to the end of the file.
extern std::uint64_t data_bytes_read;

extern std::uint8_t rising;
extern std::uint32_t extreme;
extern std::uint32_t period_next;
extern std::uint32_t period_len;
extern std::uint32_t period_before;
extern std::uint32_t period_class;

void refill_samples();

// Fills the buffer and measures the first two periods, so that the first one
// is due in period_len and period_class.
void start_period_detector();

void measure_period();

void reset_sample_stream();
