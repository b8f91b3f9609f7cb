// The command line of tapewav: options, the image and the output, checked.
#pragma once

#include "tape_renderer.h"

#include <cstdint>
#include <string>

struct wav_request {
    std::string image;
    std::string output;        // "-" for standard output
    bool output_named = false; // false: the image's name with "wav", which may be the recording it came from
    std::uint16_t bits = 16;   // 8 or 16
    render_settings settings;  // rate, amplitude, wave form, leader cap, gap
};

// The request the arguments make. --help and --version print and end the
// program with exit code 0; a usage error prints a message and ends it with 2.
wav_request scan_command_line(int argc, char** argv);

// "tapewav: PROBLEM" and a pointer to --help on standard error, exit code 2.
[[noreturn]] void usage_error(const std::string& problem);

