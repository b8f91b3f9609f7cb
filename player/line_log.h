// The line log that --line-log asks for: one line per event of the serial
// line, the seconds since the start of playback with 6 decimals, a blank, and
// the event: "rate N" (the line's rate set), "pause MS" (a leader or the pause
// before an fsk signal begins), "byte XX" (a byte handed to the line, in hex),
// "space", "mark" (the line held there), "end". Each line is written at once,
// so that an interrupted playback leaves a whole log.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

class line_log {
public:
    // Takes over an open descriptor; name is for the messages.
    void attach(int fd, const std::string& name);
    // Time 0 of the log: the start of playback.
    void start();
    // An event now, or at a moment read earlier from the monotonic clock.
    [[gnu::format(printf, 2, 3)]] void note(const char* format, ...);
    [[gnu::format(printf, 3, 4)]] void note_at(std::int64_t at_ns, const char* format, ...);
    // Closes the log; false when a write failed, errno telling why.
    bool close();
    const std::string& name() const { return name_; }

private:
    void write_line(std::int64_t at_ns, const char* format, va_list args);

    int fd_ = -1;
    std::string name_;
    std::int64_t start_ns_ = 0;
    int error_ = 0;  // of the first write that failed; nothing is written after it
};

// The log the serial line and the playback write to; without --line-log it
// writes nothing.
extern line_log line_events;
