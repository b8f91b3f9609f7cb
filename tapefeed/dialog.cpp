/*
 * Asks, round after round, for the image, the port and a confirmation, and returns only once
 * open_image has opened the file. The answers go into globals: image_name for the messages,
 * com_port and port_device for the serial side. A refused confirmation or a failed opening starts
 * again from the file name, so later rounds overwrite what earlier ones left.
 */
#include "dialog.h"

#include "console.h"
#include "dialog_input.h"
#include "file_names.h"
#include "image_opening.h"
#include "serial_port.h"
#include "terminal_text.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// An answer beginning with "/" names the serial device itself.
void ask_com_port()
{
    char answer[answer_size];
    for (;;) {
        print_message("\nWhat COM port should be used 1, 2, 3 or 4 : ");
        bool whole = read_answer(answer);
        // A device path that was cut short could name some other file, so it is asked for again
        // rather than used.
        if (answer[0] == '/' && !whole) {
            report_name_too_long();
            continue;
        }
        if (answer[0] == '/') {
            port_device = answer_text(answer);
            return;
        }
        char letter = answer_letter(answer, '2');
        if (letter >= '1' && letter <= '4') {
            com_port = static_cast<std::uint16_t>(letter - '0');
            // An earlier round may have set a device path; it is dropped so that the number chosen
            // now counts.
            port_device.clear();
            return;
        }
    }
}

}  // namespace

void run_dialog()
{
    dialog_terminal terminal;
    print_message("\n\nTapefeed version April 27, 1997\n");
    for (;;) {
        print_message("\nEnter ^Z or hit Control Z to terminate\n");
        std::string typed = ask_file_name("\nEnter .cas file to be send to the Atari : ");
        image_name = upper_case_file_part(typed);
        ask_com_port();
        if (!confirm_file_name(image_name))
            continue;
        print_message("\nLoading data from cassette file.\n");
        const char* refusal = nullptr;
        image_check check = open_image(typed, &refusal);
        if (check == image_check::opened)
            return;
        if (check == image_check::cannot_open) {
            // Saved first, since the printing below may change errno.
            int error = errno;
            print_message("Cannot open cassette image file\n");
            print_message("%s\n", std::strerror(error));
        } else {
            print_message("%s is not a cassette image: %s.\n", shown(image_path, stdout).c_str(), refusal);
        }
    }
}
