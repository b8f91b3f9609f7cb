/*
 * Turns fsk durations into timed breaks on the serial line. play() moves deadline_ns_ on by each
 * duration and waits for it only before a level change, so following chunks share one time base
 * until end_signal().
 */
#include "fsk_playback.h"

#include "cas_image.h"
#include "fsk_durations.h"
#include "line_log.h"
#include "monotonic_clock.h"
#include "serial_port.h"

namespace {

constexpr std::int64_t ns_per_tenth_ms = 100'000;

}  // namespace

bool continues_fsk_signal()
{
    return chunk_is("fsk ") && chunk_aux() == 0;
}

void fsk_player::start_signal(std::uint32_t pause_ms)
{
    priority_.raise();
    drain_line();  // a break would cut off a byte still leaving
    in_signal_ = true;
    at_space_ = false;
    std::int64_t start = clock_ns();
    line_events.note_at(start, "pause %lu", static_cast<unsigned long>(pause_ms));
    deadline_ns_ = start + pause_ms * ns_per_ms;
}

void fsk_player::play(std::uint32_t pause_ms, std::span<const std::uint8_t> durations)
{
    if (!in_signal_)
        start_signal(pause_ms);
    for (std::size_t i = 0; i < fsk_duration_count(durations); ++i) {
        std::uint32_t tenths = fsk_duration(durations, i);
        bool space = fsk_duration_is_space(i);
        // Durations 5, 0, 7 make one space of 1.2 ms: the empty mark is skipped and the 7 finds
        // the line already at space.
        if (tenths > 0 && space != at_space_) {
            wait_until_ns(deadline_ns_);
            set_break(space);
            at_space_ = space;
        }
        deadline_ns_ += tenths * ns_per_tenth_ms;
    }
}

void fsk_player::end_signal()
{
    if (!in_signal_)
        return;
    // Gives the last level its full length, since play() returns without waiting it out.
    wait_until_ns(deadline_ns_);
    if (at_space_)
        set_break(false);
    at_space_ = false;
    in_signal_ = false;
    priority_.lower();
}
