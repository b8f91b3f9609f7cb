/*
 * Reads CLOCK_MONOTONIC and waits for absolute times on it.
 */
#include "monotonic_clock.h"

#include <cerrno>
#include <ctime>

namespace {

constexpr std::int64_t spin_ns = 500'000;  // the last stretch before a deadline, read on the clock

}  // namespace

std::int64_t clock_ns()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * ns_per_second + now.tv_nsec;
}

void sleep_until_ns(std::int64_t deadline)
{
    timespec until{static_cast<std::time_t>(deadline / ns_per_second), static_cast<long>(deadline % ns_per_second)};
    // The absolute time lets a sleep cut short by a signal resume without growing longer.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

void wait_until_ns(std::int64_t deadline)
{
    // With 2 ms left it sleeps 1.5 and spins 0.5; a past deadline returns at once.
    if (deadline - clock_ns() > spin_ns)
        sleep_until_ns(deadline - spin_ns);
    while (clock_ns() < deadline) {
    }
}
