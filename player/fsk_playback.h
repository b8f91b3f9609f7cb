// The "fsk " chunks of an image played on the serial line: after the chunk's
// pause (the line idle, at mark), the line held at space (a break) and at mark
// for each of its durations in turn, the first a space. The edges fall on
// deadlines of the monotonic clock counted from the start of the signal, so
// that no lateness adds up; a level held for no time makes no edge. Chunks
// without a pause right after one go on with its signal; a signal ends at mark.
#pragma once

#include "realtime_priority.h"

#include <cstdint>
#include <span>

// True when the chunk just read goes on with an fsk signal before it: an
// "fsk " chunk without a pause.
bool continues_fsk_signal();

class fsk_player {
public:
    // Plays a chunk's durations, after its pause unless a signal is going on.
    void play(std::uint32_t pause_ms, std::span<const std::uint8_t> durations);
    // Ends the signal going on, if any, once its last duration is over: the line back at mark.
    void end_signal();
    bool in_signal() const { return in_signal_; }

private:
    void start_signal(std::uint32_t pause_ms);

    bool in_signal_ = false;
    bool at_space_ = false;
    std::int64_t deadline_ns_ = 0;  // when the next level begins
    realtime_priority priority_;
};
