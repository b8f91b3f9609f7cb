// The state of a tapegrab run that the decoder's stages share: the flags the
// program sets from its switches or dialog, the open files, the recording's
// rate and timing constants, the run table, and where the decoded records go.
#pragma once

#include "decoded_record.h"

#include <cstdint>
#include <cstdio>

extern std::uint8_t print_diagnostics;
extern std::uint8_t write_fsk_table;
extern std::uint8_t first_fsk_line;
// Leaves out the progress messages (the format line, one line per record),
// so that standard error keeps only the errors and the summary.
extern std::uint8_t quiet;

extern std::FILE* wav_file;
extern std::FILE* fsk_file;
extern std::FILE* hex_file;
extern std::FILE* cas_file;

// Set by the WAV reader from the header: the rate, the sample width and the
// timing constants of the rate, in samples.
extern std::uint32_t sample_rate;
extern std::uint32_t bits_per_sample;
extern std::uint32_t min_period_len;
extern std::uint32_t space_period_min;
extern std::uint32_t space_period_max;
extern std::uint32_t leader_min_len;
extern std::uint32_t nominal_bit_len;
extern std::uint32_t glitch_len;

// The run table: the decode driver fills it, the record decoder decodes it.
// Positions and run lengths are 64-bit: a recording streamed from a FIFO, or
// a data chunk of unstated length, may go on beyond 2^32 samples (27 hours).
struct run_entry {
    std::uint64_t Position;  // sample at which the mark run begins
    std::uint64_t Mark;      // length of the mark run
    std::uint64_t Space;     // length of the space run after it
};

constexpr std::uint32_t sample_tbl_size = 3000;

// The table slides through a room reserved by the program: the record decoder
// drops the entries it is done with by moving sample_tbl on, not by moving all
// the entries after them down, and takes the table back to the room's start
// only when the room ends less than sample_tbl_size entries after it.
constexpr std::uint32_t sample_tbl_room = 4 * sample_tbl_size;

extern run_entry* run_room;    // sample_tbl_room entries
extern run_entry* sample_tbl;  // in run_room; the decode driver starts it at the room's start
extern std::uint32_t sample_tbl_ndx;
extern std::uint64_t sample_pos;

// Each decoded record is handed here; the program chooses the sink.
extern record_sink* decoded_records;

// The flags, the files and the sink; the rate and the table are reset by the
// modules that set them.
void reset_run_state();
