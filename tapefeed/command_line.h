// tapefeed's command line: the switches, the image and the serial device,
// the usage text and the help.
#pragma once

#include <string>
#include <vector>

// The file that --line-log names; empty without it.
extern std::string line_log_path;

// Prints the usage text on standard error.
void show_usage(const char* invocation_path);

// Reads the options (--line-log, --help, --version); returns the other arguments, the
// invocation path first, for scan_arguments. A usage error ends the program.
std::vector<char*> read_feed_options(int argc, char** argv);

// The first plain argument is the image (opened at once), the second the
// serial device. Returns the number of plain arguments.
int scan_arguments(int argc, char** argv);
