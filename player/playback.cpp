#include "playback.h"

#include "cas_image.h"
#include "feed_entry.h"
#include "process_guard.h"
#include "serial_port.h"
#include "status_line.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

namespace {

constexpr std::int64_t ns_per_second = 1'000'000'000;
constexpr std::int64_t ns_per_ms = 1'000'000;

status_line progress;  // shown on a terminal as standard error

void show_description()
{
    print_message("%s\n", chunk_text().c_str());
}

// record: the index of the record in the image, for the status line.
void play_record(std::uint32_t current_baud, std::size_t record)
{
    std::uint32_t leader = chunk_aux();
    print_message("\nPeeeeeeeeep %ld milliseconds, baudrate %ld.\n", static_cast<long>(leader),
                  static_cast<long>(current_baud));
    progress.show(record, 0);
    wait_ms(leader);
    progress.show(record, leader);
    std::uint32_t length = chunk_length();
    for (std::uint32_t i = 0; i < length; ++i)
        send_byte(chunk_buf[i]);
    end_record();
}

// Ctrl-C during a leader pause or a record ends the program at once, saying so.
extern "C" void stop_playback(int sig)
{
    static const char message[] = "\nPlayback interrupted.\n";
    discard_pending_output();  // the Atari must not go on receiving half a record
    progress.hide_in_signal_handler();
    (void)!write(STDERR_FILENO, message, sizeof message - 1);
    die_by_signal(sig);
}

}  // namespace

void play_tape()
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        catch_signal(sig, stop_playback);
    select_port();
    std::uint32_t current_baud = 600;
    set_baud_rate(current_baud);
    progress.start(image_file);
    std::size_t records = 0;
    for (;;) {
        chunk_status status = read_chunk(image_file);
        if (status == chunk_status::end)
            break;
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
    }
    print_message("\nEnd of tape.\n");
}

void print_message(const char* format, ...)
{
    progress.hide();
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    flush_standard_output();
}

void print_diagnostic(const char* format, ...)
{
    progress.hide();
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

std::int64_t clock_ns()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * ns_per_second + now.tv_nsec;
}

void sleep_until_ns(std::int64_t deadline)
{
    timespec until{static_cast<std::time_t>(deadline / ns_per_second), static_cast<long>(deadline % ns_per_second)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

void wait_ms(std::uint32_t ms)
{
    sleep_until_ns(clock_ns() + ms * ns_per_ms);
}
