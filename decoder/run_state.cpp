/*
 * Defines the variables that the decoder's stages share; they have static storage, so they are
 * zero or null before the first reset.
 */
#include "run_state.h"

std::uint8_t print_diagnostics;
std::uint8_t write_fsk_table;
std::uint8_t first_fsk_line;
std::uint8_t quiet;

std::FILE* wav_file;
std::FILE* fsk_file;
std::FILE* hex_file;
std::FILE* cas_file;

std::uint32_t sample_rate;
std::uint32_t bits_per_sample;
std::uint32_t min_period_len;
std::uint32_t space_period_min;
std::uint32_t space_period_max;
std::uint32_t leader_min_len;
std::uint32_t nominal_bit_len;
std::uint32_t glitch_len;

run_entry* run_room;
run_entry* sample_tbl;
std::uint32_t sample_tbl_ndx;
std::uint64_t sample_pos;

record_sink* decoded_records;

// Only forgets the file pointers, closing nothing: open files must be closed before this.
void reset_run_state()
{
    print_diagnostics = write_fsk_table = first_fsk_line = quiet = 0;
    wav_file = fsk_file = hex_file = cas_file = nullptr;
    decoded_records = nullptr;
}
