/*
 * Prints formatted messages and keeps a one-line status on standard error. The flag status_shown
 * ties the two together: show_status sets it, hide_status erases the line and clears it, and both
 * message functions call hide_status before they print.
 */
#include "console.h"

#include "process_guard.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <unistd.h>

namespace {

constexpr char erase_line[] = "\r\033[K";  // to the start of the line, then clear it
constexpr char erase_rest[] = "\033[K";      // clear what an earlier, longer line left

volatile std::sig_atomic_t status_shown = 0;

}  // namespace

void print_message(const char* format, ...)
{
    hide_status();
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    flush_standard_output();
}

void print_diagnostic(const char* format, ...)
{
    hide_status();
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

void show_status(const char* text)
{
    std::fprintf(stderr, "\r%s%s", text, erase_rest);
    std::fflush(stderr);
    status_shown = 1;
}

void hide_status()
{
    if (!status_shown)
        return;
    std::fputs(erase_line, stderr);
    std::fflush(stderr);
    status_shown = 0;
}

void hide_status_in_signal_handler()
{
    // The - 1 leaves out the terminating NUL; status_shown stays set here.
    if (status_shown)
        (void)!write(STDERR_FILENO, erase_line, sizeof erase_line - 1);
}
