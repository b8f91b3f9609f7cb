// The entry and spine of tapegrab: arguments or dialog, the WAV header, the
// output files and their leading lines, the decode, the end.
#pragma once

#include <cstdint>
#include <cstdio>

extern std::uint8_t print_diagnostics;
extern std::uint8_t write_fsk_table;
extern std::uint8_t first_fsk_line;
extern std::uint8_t rescue_mode;

extern std::FILE* wav_file;
extern std::FILE* fsk_file;
extern std::FILE* hex_file;
extern std::FILE* cas_file;

int grab_main(int argc, char** argv);

enum class scan_outcome {
    done,         // every argument taken
    usage,        // a "?" asked for the usage text
    cannot_open,  // the WAV file named cannot be opened
};

// Takes the switches, the WAV file (opened at once) and the description from
// the arguments after the invocation path; *plain counts the plain arguments.
scan_outcome scan_arguments(int argc, char** argv, int* plain);

void reset_grab_run();
