#include "monotonic_clock.h"

#include <cerrno>
#include <ctime>

std::int64_t clock_ns()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * ns_per_second + now.tv_nsec;
}

void sleep_until_ns(std::int64_t deadline)
{
    timespec until{static_cast<std::time_t>(deadline / ns_per_second), static_cast<long>(deadline % ns_per_second)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}
