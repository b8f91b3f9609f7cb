// The entry of tapefeed: the command line or the dialog, the cassette image,
// one playback.
#pragma once

#include <cstdio>
#include <string>

extern std::string image_name;  // as the messages show it: the file name part upper-cased
extern std::FILE* image_file;

// Prints the usage text on standard error.
void show_usage(const char* invocation_path);

// Prints the usage text and what this port adds to it, on standard error.
void show_help(const char* invocation_path);

int feed_main(int argc, char** argv);
