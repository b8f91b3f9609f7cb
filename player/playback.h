// The playback loop: the cassette image chunk by chunk to the serial line,
// each record after a pause as long as its leader tone.
#pragma once

#include <cstdint>
#include <cstdio>

// The open cassette image; the program opens it before play_tape.
extern std::FILE* image_file;

// Plays image_file from its current position to its end. False when the
// image ends inside a chunk (cut short), which is not played.
bool play_tape();

// Returns once ms milliseconds have passed.
void wait_ms(std::uint32_t ms);
