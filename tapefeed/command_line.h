// tapefeed's command line: the switches, the image and the serial device,
// the usage text and the help.
#pragma once

#include <string>

// The file that --line-log names; empty without it.
extern std::string line_log_path;

// Prints the usage text on standard error.
void show_usage(const char* invocation_path);

// Prints the usage text and what this port adds to it, on standard output.
void show_help(const char* invocation_path);

// The first plain argument is the image (opened at once), the second the
// serial device; --line-log takes the argument after it, wherever it stands.
// Returns the number of plain arguments.
int scan_arguments(int argc, char** argv);
