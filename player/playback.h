// The playback loop: the cassette image chunk by chunk to the serial line,
// each record after a pause as long as its leader tone. Also the player's clock.
#pragma once

#include <cstdint>

// Plays image_file from its current position to its end.
void play_tape();

// Prints a console message on standard output and flushes it, so that
// progress shows at once through a pipe. The status line of a terminal is
// taken away first, here and for a diagnostic.
[[gnu::format(printf, 1, 2)]] void print_message(const char* format, ...);

// Prints a warning or an error on standard error.
[[gnu::format(printf, 1, 2)]] void print_diagnostic(const char* format, ...);

// The monotonic clock, in nanoseconds.
std::int64_t clock_ns();

// Sleeps until clock_ns() has reached the deadline.
void sleep_until_ns(std::int64_t deadline);

// Returns once ms milliseconds have passed.
void wait_ms(std::uint32_t ms);
