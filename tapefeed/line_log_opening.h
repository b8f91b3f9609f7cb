// Opening the file of --line-log: created or emptied, never the cassette
// image or the serial device itself, and never waited for (a FIFO without a
// reader is refused).
#pragma once

#include <string>

// Opens the log for the line events; false after a message on standard error.
bool open_line_log(const std::string& path);
