// tapefeed's line log read back, and the edges that the durations of an fsk
// signal should make, for the tests and the benchmark.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct line_event {
    std::int64_t us;    // since the start of playback
    std::string name;   // rate, pause, byte, space, mark, end
    std::string value;  // empty for space, mark and end
};

// The events of a log; throws on a line that is not one.
std::vector<line_event> read_line_log(const std::string& text);

// The bytes of its byte events, in order.
std::string logged_bytes(const std::vector<line_event>& events);

// Where the pause event with this index (from 0) lies among the events;
// throws when there is none.
std::size_t index_of_pause(const std::vector<line_event>& events, std::size_t pause);

// The space and mark events right after the pause event with this index
// (from 0): the edges of a signal, none after a leader.
std::vector<line_event> events_after_pause(const std::vector<line_event>& events, std::size_t pause);

// One edge of an fsk signal: the level the line goes to and when, in tenths
// of a millisecond after the pause before the signal.
struct planned_edge {
    bool space;
    std::int64_t at_tenths;
};

// The edges that a signal of these chunks' durations makes, each chunk's first
// a space; a level held for no time or kept from before makes none, and the
// signal ends at mark.
std::vector<planned_edge> planned_edges(const std::vector<std::vector<std::uint16_t>>& chunks);
