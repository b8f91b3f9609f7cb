// Reads and tests the header of the WAV recording, up to its first sample.
#pragma once

#include <cstdint>
#include <string>

// Declared length of the data chunk in bytes; 0 when the recording did not
// state it (0, or the placeholder 0xFFFFFFFF of a recording streamed before
// its length was known), and the samples then run to the end of the file.
extern std::uint32_t data_len;

// Works on wav_file at its first byte. On success sample_rate, bits_per_sample
// and the timing constants are set, the format line has gone to standard
// error and wav_file stands at the first sample byte; on failure one message
// has gone to standard error.
bool read_wav_header();

// After read_wav_header() refused the recording for its format (sample rate,
// channels, sample width or encoding), a line with the command that converts
// the file named wav_name; after any other refusal nothing.
void report_conversion_hint(const std::string& wav_name);

// The name by which messages show the recording (wav_file), set by the program.
void name_wav_file(const std::string& shown_name);

// Called after a read of wav_file came up short: when the read failed (a
// dying disk, a pulled stick) rather than met the end of the file, "Cannot
// read wave file NAME: REASON" on standard error and exit code 255, nothing
// replaced; a lasting read error must not pass for a short recording.
void stop_on_read_error();

void reset_wav_reader();
