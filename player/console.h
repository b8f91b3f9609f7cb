// tapefeed's console: messages on standard output, warnings and errors on
// standard error, and a status line that a terminal shows in place, which
// every message first takes away.
#pragma once

// Prints a console message on standard output and flushes it, so that
// progress shows at once through a pipe.
[[gnu::format(printf, 1, 2)]] void print_message(const char* format, ...);

// Prints a warning or an error on standard error.
[[gnu::format(printf, 1, 2)]] void print_diagnostic(const char* format, ...);

// Shows text as the status line on standard error, in place of the last one.
void show_status(const char* text);
// Takes the status line away until the next show_status.
void hide_status();
// hide_status with nothing but write(2): for a signal handler.
void hide_status_in_signal_handler();
