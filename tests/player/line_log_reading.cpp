/*
 * Turns the text of a line log into events timed in microseconds and picks out the bytes or the
 * level changes after a given pause. planned_edges computes such level changes from a signal's
 * durations instead, as a plan to hold the log against.
 */
#include "line_log_reading.h"

#include <cstdio>
#include <sstream>
#include <stdexcept>

std::vector<line_event> read_line_log(const std::string& text)
{
    std::vector<line_event> events;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        long long seconds = 0, micro = 0;
        char name[16] = "", value[16] = "";
        int fields = std::sscanf(line.c_str(), "%lld.%6lld %15s %15s", &seconds, &micro, name, value);
        std::size_t dot = line.find('.');
        // The fraction must have six places, as the space seven behind the dot shows: "1.5" would
        // otherwise be read as 5 microseconds past the second.
        if (fields < 3 || dot == std::string::npos || line.find(' ') != dot + 7)
            throw std::runtime_error("not a line log line: " + line);
        events.push_back({seconds * 1'000'000 + micro, name, fields == 4 ? value : ""});
    }
    return events;
}

std::string logged_bytes(const std::vector<line_event>& events)
{
    std::string bytes;
    for (const line_event& e : events)
        if (e.name == "byte")
            bytes += static_cast<char>(std::stoi(e.value, nullptr, 16));
    return bytes;
}

std::size_t index_of_pause(const std::vector<line_event>& events, std::size_t pause)
{
    std::size_t seen = 0;
    // seen moves on only at a pause, so pauses count from 0.
    for (std::size_t i = 0; i < events.size(); ++i)
        if (events[i].name == "pause" && seen++ == pause)
            return i;
    throw std::runtime_error("the log has no pause " + std::to_string(pause));
}

std::vector<line_event> events_after_pause(const std::vector<line_event>& events, std::size_t pause)
{
    std::vector<line_event> after;
    for (std::size_t i = index_of_pause(events, pause) + 1;
         i < events.size() && (events[i].name == "space" || events[i].name == "mark"); ++i)
        after.push_back(events[i]);
    return after;
}

std::vector<planned_edge> planned_edges(const std::vector<std::vector<std::uint16_t>>& chunks)
{
    std::vector<planned_edge> edges;
    bool space = false;
    std::int64_t at = 0;
    for (const std::vector<std::uint16_t>& chunk : chunks) {
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            // Even places are space, odd ones mark, anew in each chunk. {20, 0, 10, 10} gives
            // space at 0 and mark at 30: the 0 makes no edge.
            bool level = i % 2 == 0;
            if (chunk[i] > 0 && level != space) {
                edges.push_back({level, at});
                space = level;
            }
            at += chunk[i];
        }
    }
    // A signal that ends at space gets a closing edge to mark at its total duration.
    if (space)
        edges.push_back({false, at});
    return edges;
}
