/*
 * Estimates a tape's playing time by reading its chunks ahead, then turns that plan into a
 * progress line. start must run before show, since it decides whether there is a terminal to write
 * to and builds the plan; until then show returns at once. Planning puts the stream back where it
 * was, but it goes through the same chunk state that read_chunk fills, so a chunk read earlier is
 * replaced.
 */
#include "status_line.h"

#include "cas_image.h"
#include "console.h"
#include "fsk_durations.h"
#include "serial_port.h"
#include "tape_tones.h"

#include <span>
#include <string>
#include <unistd.h>

namespace {

// Cuts to whole seconds: 125,900 ms gives 2:05, and 3,725,000 ms gives 1:02:05.
std::string clock_text(std::int64_t ms)
{
    std::int64_t seconds = ms / 1000;
    char text[32];
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    return text;
}

}  // namespace

tape_plan plan_tape(std::FILE* image)
{
    tape_plan plan;
    long start = std::ftell(image);
    std::uint32_t line_rate = line_rate_for(nominal_baud).rate;
    // A failed read ends the plan; playback meets the failure and reports it.
    for (chunk_status status; (status = read_chunk(image)) == chunk_status::read || status == chunk_status::too_long;) {
        if (status == chunk_status::too_long)
            continue;
        if (chunk_is("baud") && line_rate_for(chunk_aux()).divisor != 0)
            line_rate = line_rate_for(chunk_aux()).rate;
        if (chunk_is("data")) {
            // Taken before the leader is added, so a record's time counts from its leader.
            plan.record_start_ms.push_back(plan.total_ms);
            // Ten bits to a byte, in milliseconds: 132 bytes at a rate of 600 take 2200 ms.
            plan.total_ms += chunk_aux() + static_cast<std::int64_t>(chunk_length()) * 10'000 / line_rate;
        }
        if (chunk_is("fsk "))
            plan.total_ms += chunk_aux() + static_cast<std::int64_t>(
                                               fsk_total_tenths(std::span(chunk_buf, chunk_length())) / fsk_tenths_per_ms);
    }
    // fseek clears the end-of-file mark but not an error mark, which would outlast the planning.
    std::clearerr(image);
    std::fseek(image, start, SEEK_SET);
    return plan;
}

void status_line::start(std::FILE* image)
{
    active_ = isatty(STDERR_FILENO) == 1;
    if (active_)
        plan_ = plan_tape(image);
}

void status_line::show(std::size_t index, std::int64_t played_in_record_ms)
{
    if (!active_ || index >= plan_.record_start_ms.size())
        return;
    std::int64_t played = plan_.record_start_ms[index] + played_in_record_ms;
    char text[96];
    std::snprintf(text, sizeof text, "Record %zu of %zu, %s played, %s left", index + 1,
                  plan_.record_start_ms.size(), clock_text(played).c_str(),
                  clock_text(plan_.total_ms - played).c_str());
    show_status(text);
}
