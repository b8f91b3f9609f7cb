// The options of a Linux command line: one table per program, read with
// getopt_long beside the program's own arguments, and the answers every
// Linux program gives (--help, --version, a usage error).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct option_entry {
    char short_name;         // 0: the long name only
    const char* long_name;   // without its "--"
    const char* value_name;  // as --help shows it; nullptr: the option takes no value
    const char* help;        // its text in --help
    std::function<void(const char* value)> take;
};

// Reads the options of argv in their order, calling each one's take, and
// returns the other arguments (argv[0] first), in their order; every argument
// after "--" is one of them. An unknown option, or one without its value, is a
// usage error.
std::vector<char*> read_options(int argc, char** argv, const char* program, std::span<const option_entry> table);

// The table's lines for --help: "  -j, --jobs=N", then the text from column 24.
void write_option_help(std::FILE* to, std::span<const option_entry> table);

// -h, --help: show_help, then exit code 0.
option_entry help_option(std::function<void()> show_help);
// -V, --version: "PROGRAM VERSION" on standard output, then exit code 0.
option_entry version_option(const char* program);

// "PROGRAM: PROBLEM" and a pointer to --help on standard error, exit code 2.
[[noreturn]] void usage_error(const char* program, const std::string& problem);

// The value of an option as a whole decimal number from min to max; a usage error otherwise.
std::uint32_t whole_number(const char* program, const char* option, const char* text, std::uint32_t min,
                           std::uint32_t max);

// "NAME VERSION" on standard output.
void print_version(std::string_view program);
