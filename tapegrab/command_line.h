// tapegrab's command line: the switches, the recording and the description,
// the usage text and the standard options.
#pragma once

#include <cstdio>

enum class scan_outcome {
    done,         // every argument taken
    usage,        // a "?" asked for the usage text
    cannot_open,  // the WAV file named cannot be opened
};

// Takes the switches, the WAV file (opened at once) and the description from
// the arguments after the invocation path; *plain counts the plain arguments.
scan_outcome scan_arguments(int argc, char** argv, int* plain);

// The usage text on standard error.
void show_usage(const char* invocation_path);

// --help, -h and --version, answered before any other argument is looked at.
bool answered_standard_option(int argc, char** argv);
