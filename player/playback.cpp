#include "playback.h"

#include "cas_image.h"
#include "console.h"
#include "fsk_durations.h"
#include "fsk_playback.h"
#include "line_log.h"
#include "monotonic_clock.h"
#include "process_guard.h"
#include "record_verdict.h"
#include "serial_port.h"
#include "status_line.h"
#include "tape_tones.h"
#include "terminal_text.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <unistd.h>

std::FILE* image_file;

namespace {

status_line progress;  // shown on a terminal as standard error

void show_description()
{
    print_message("%s\n", shown(chunk_text(), stdout).c_str());
}

// The leader pause. On a terminal the status line is rewritten every second
// of it, on deadlines of the clock, so that a long leader does not look like a hang.
void pause_for_leader(std::size_t record, std::uint32_t ms)
{
    if (!progress.active()) {
        wait_ms(ms);
        return;
    }
    const std::int64_t start = clock_ns();
    for (std::int64_t shown = 0; shown < ms; shown += 1000) {
        progress.show(record, shown);
        sleep_until_ns(start + std::min<std::int64_t>(shown + 1000, ms) * ns_per_ms);
    }
    progress.show(record, ms);
}

// record: the index of the record in the image, for the status line.
void play_record(std::uint32_t current_baud, std::size_t record)
{
    std::uint32_t leader = chunk_aux();
    std::uint32_t length = chunk_length();
    if (length > 0 && !checksum_holds(std::span(chunk_buf, length)))
        print_diagnostic("Warning: record %zu fails its checksum; it is played as it is.\n", record + 1);
    print_message("\nPeeeeeeeeep %ld milliseconds, baudrate %ld.\n", static_cast<long>(leader),
                  static_cast<long>(current_baud));
    line_events.note("pause %lu", static_cast<unsigned long>(leader));
    pause_for_leader(record, leader);
    for (std::uint32_t i = 0; i < length; ++i)
        send_byte(chunk_buf[i]);
    end_record();
}

void play_fsk_signal(fsk_player& signal)
{
    std::span<const std::uint8_t> durations(chunk_buf, chunk_length());
    std::uint64_t tenths = fsk_total_tenths(durations);
    unsigned long count = static_cast<unsigned long>(fsk_duration_count(durations));
    unsigned long ms = static_cast<unsigned long>(tenths / fsk_tenths_per_ms);
    unsigned long tenth = static_cast<unsigned long>(tenths % fsk_tenths_per_ms);
    if (signal.in_signal())
        print_message("\nFsk signal goes on, %lu durations in %lu.%lu milliseconds.\n", count, ms, tenth);
    else
        print_message("\nFsk signal after %lu milliseconds, %lu durations in %lu.%lu milliseconds.\n",
                      static_cast<unsigned long>(chunk_aux()), count, ms, tenth);
    signal.play(chunk_aux(), durations);
}

// "pwm" chunks hold the pulses of a turbo loader, which no serial line can make.
void pass_over_pulse_widths()
{
    print_diagnostic("Chunk \"%s\" holds a pulse-width signal, which a serial line cannot play; passed over.\n",
                     chunk_type_text().c_str());
}

// Ctrl-C, or any signal that ends the program, during a leader pause or a
// record ends it at once, saying so.
extern "C" void stop_playback(int sig)
{
    static const char message[] = "\nPlayback interrupted.\n";
    discard_pending_output();  // the Atari must not go on receiving half a record
    hide_status_in_signal_handler();
    (void)!write(STDERR_FILENO, message, sizeof message - 1);
    die_by_signal(sig);
}

// A dying disk or a pulled stick is no end of the tape: what was read has been
// played, and the run ends as a failure, naming the image and the reason.
[[noreturn]] void stop_on_read_error()
{
    int error = errno;
    print_diagnostic("Cannot read cassette image file %s: %s\n", shown(image_path, stderr).c_str(),
                     std::strerror(error));
    std::exit(255);
}

}  // namespace

bool play_tape()
{
    for (int sig : ending_signals())
        catch_signal(sig, stop_playback);
    line_events.start();
    select_port();
    std::uint32_t current_baud = nominal_baud;
    set_baud_rate(current_baud);
    progress.start(image_file);
    std::size_t records = 0;
    fsk_player signal;
    for (;;) {
        chunk_status status = read_chunk(image_file);
        if (status != chunk_status::read || !continues_fsk_signal())
            signal.end_signal();
        if (status == chunk_status::end)
            break;
        if (status == chunk_status::failed)
            stop_on_read_error();
        if (status == chunk_status::too_long) {
            print_diagnostic("Chunk of %lu bytes is longer than 8192, passed over.\n",
                             static_cast<unsigned long>(chunk_length()));
            continue;
        }
        if (chunk_is("FUJI") && chunk_length() > 0)
            show_description();
        if (chunk_is("baud")) {
            std::uint32_t rate = chunk_aux();
            print_message("\nSetting baudrate to %ld baud.\n", static_cast<long>(rate));
            set_baud_rate(rate);
            current_baud = rate;
        }
        if (chunk_is("data"))
            play_record(current_baud, records++);
        if (chunk_is("fsk "))
            play_fsk_signal(signal);
        if (std::memcmp(chunk_hdr.type, "pwm", 3) == 0)
            pass_over_pulse_widths();
    }
    line_events.note("end");
    const bool whole = !image_cut_short();
    if (!whole)
        print_diagnostic("Warning: the image ends inside a chunk, which is not played: it was cut short.\n");
    print_message("\nEnd of tape.\n");
    return whole;
}

void wait_ms(std::uint32_t ms)
{
    sleep_until_ns(clock_ns() + ms * ns_per_ms);
}
