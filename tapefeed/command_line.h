// tapefeed's command line: the switches, the image and the serial device,
// the usage text and the help.
#pragma once

// Prints the usage text on standard error.
void show_usage(const char* invocation_path);

// Prints the usage text and what this port adds to it, on standard output.
void show_help(const char* invocation_path);

// The first plain argument is the image (opened at once), the second the
// serial device. Returns the number of plain arguments.
int scan_arguments(int argc, char** argv);
