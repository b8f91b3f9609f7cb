// The three output files of a run, committed together at its end: a failed
// or interrupted run leaves earlier outputs as they were.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Ends the run with exit code 255 when name designates the open WAV file.
void refuse_if_wav_file(const std::string& name, std::FILE* wav);

// Creates the temporary file for name; a failure ends the run.
std::FILE* create_output(const std::string& name, bool binary);

// Checked writes: a failure names the file and ends the run with exit code 255.
void output_printf(std::FILE* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
void output_chunk(const char* type, std::uint32_t aux, std::uint32_t length);

// Closes every output and puts them all in place; a failure ends the run.
void commit_outputs();
// "Kept the earlier NAME as NAME.~N~." for each file the commit replaced and kept.
void report_kept_outputs();

// Drops the outputs of an earlier run in the same process, for tests and
// fuzz targets that reuse the module.
void reset_output_files();
