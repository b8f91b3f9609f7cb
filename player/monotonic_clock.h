// The player's clock: the system's monotonic clock, which no change of the
// time of day moves, and waits until a point on it.
#pragma once

#include <cstdint>

constexpr std::int64_t ns_per_second = 1'000'000'000;
constexpr std::int64_t ns_per_ms = 1'000'000;

// The monotonic clock, in nanoseconds.
std::int64_t clock_ns();

// Sleeps until clock_ns() has reached the deadline.
void sleep_until_ns(std::int64_t deadline);

// Returns at the deadline as closely as the system allows: sleeps until
// shortly before it, then reads the clock until it has come, since a sleep
// alone ends as late as the scheduler wakes the program.
void wait_until_ns(std::int64_t deadline);
