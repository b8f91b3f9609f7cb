#include "playback.h"

#include "cas_image.h"
#include "console.h"
#include "monotonic_clock.h"
#include "process_guard.h"
#include "serial_port.h"
#include "status_line.h"
#include "tape_tones.h"
#include "terminal_text.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

std::FILE* image_file;

namespace {

status_line progress;  // shown on a terminal as standard error

void show_description()
{
    print_message("%s\n", shown(chunk_text(), stdout).c_str());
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

void play_tape()
{
    for (int sig : ending_signals())
        catch_signal(sig, stop_playback);
    select_port();
    std::uint32_t current_baud = nominal_baud;
    set_baud_rate(current_baud);
    progress.start(image_file);
    std::size_t records = 0;
    for (;;) {
        chunk_status status = read_chunk(image_file);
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
    }
    print_message("\nEnd of tape.\n");
}

void wait_ms(std::uint32_t ms)
{
    sleep_until_ns(clock_ns() + ms * ns_per_ms);
}
