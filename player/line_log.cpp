/*
 * Formats each event into a stack buffer and writes it unbuffered. note() and note_at() share
 * write_line(), which keeps the first failure in error_ for close() to report. start() has to run
 * before the first event, as times count from it.
 */
#include "line_log.h"

#include "monotonic_clock.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

line_log line_events;

void line_log::attach(int fd, const std::string& name)
{
    fd_ = fd;
    name_ = name;
    error_ = 0;
}

void line_log::start()
{
    start_ns_ = clock_ns();
}

void line_log::note(const char* format, ...)
{
    if (fd_ < 0)
        return;
    va_list args;
    va_start(args, format);
    write_line(clock_ns(), format, args);
    va_end(args);
}

void line_log::note_at(std::int64_t at_ns, const char* format, ...)
{
    if (fd_ < 0)
        return;
    va_list args;
    va_start(args, format);
    write_line(at_ns, format, args);
    va_end(args);
}

void line_log::write_line(std::int64_t at_ns, const char* format, va_list args)
{
    if (error_ != 0)
        return;
    // 2,050,000 ns after the start is 2050 us, printed as 0.002050.
    long long us = (at_ns - start_ns_) / 1000;
    char line[64];
    std::snprintf(line, sizeof line, "%lld.%06lld ", us / 1'000'000, us % 1'000'000);
    std::size_t length = std::strlen(line);
    // A long event is cut so that the line with its newline fits in 63 bytes.
    std::vsnprintf(line + length, sizeof line - length - 1, format, args);  // room left for the newline
    length = std::strlen(line);
    line[length++] = '\n';
    for (const char* at = line; length > 0;) {
        ssize_t put = write(fd_, at, length);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            error_ = put < 0 ? errno : EIO;
            return;
        }
        at += put;
        length -= static_cast<std::size_t>(put);
    }
}

bool line_log::close()
{
    if (fd_ < 0)
        return true;
    int closed = ::close(fd_);
    fd_ = -1;
    // An earlier write error takes precedence; on Linux an interrupted close has released the
    // descriptor all the same.
    if (error_ == 0 && closed != 0 && errno != EINTR)
        error_ = errno;
    errno = error_;
    return error_ == 0;
}
