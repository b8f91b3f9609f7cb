#include "feed_entry.h"

#include "dialog_input.h"
#include "file_names.h"
#include "playback.h"
#include "serial_port.h"

#include <cstdlib>

std::string image_name;
std::FILE* image_file;

namespace {

bool open_image(const std::string& typed)
{
    std::string opened;
    image_file = open_as_typed_or_upper(typed, "rb", &opened);
    return image_file != nullptr;
}

void take_switches(const char* arg, const char* invocation_path)
{
    for (const char* c = arg; *c; ++c) {
        if (*c == '?') {
            show_usage(invocation_path);
            std::exit(0);
        }
        if (*c >= '1' && *c <= '4')
            com_port = static_cast<std::uint16_t>(*c - '0');
    }
}

// The image is opened at once, before the arguments after it are looked at.
void take_image_argument(const char* arg)
{
    image_name = upper_case_file_part(arg);
    if (!open_image(arg)) {
        std::fprintf(stderr, "Cannot open cassette image file %s\n", image_name.c_str());
        std::exit(255);
    }
}

// The first plain argument is the image, the second the serial device.
// Returns the number of plain arguments.
int scan_arguments(int argc, char** argv)
{
    int plain = 0;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (is_switch_argument(arg)) {
            take_switches(arg, argv[0]);
            continue;
        }
        ++plain;
        if (plain == 1)
            take_image_argument(arg);
        if (plain == 2)
            port_device = arg;
    }
    return plain;
}

std::string ask_image_name(char (&answer)[answer_size])
{
    do {
        print_message("\nEnter .cas file to be send to the Atari : ");
        read_answer(answer);
    } while (answer[0] == ' ');
    return answer_text(answer);
}

void ask_com_port(char (&answer)[answer_size])
{
    for (;;) {
        print_message("\nWhat COM port should be used 1, 2, 3 or 4 : ");
        read_answer(answer);
        char letter = answer_letter(answer, '2');
        if (letter >= '1' && letter <= '4') {
            com_port = static_cast<std::uint16_t>(letter - '0');
            return;
        }
    }
}

void run_dialog()
{
    char answer[answer_size];
    print_message("\n\nTapefeed version April 27, 1997\n");
    for (;;) {
        print_message("\nEnter ^Z or hit Control Z to terminate\n");
        std::string typed = ask_image_name(answer);
        image_name = upper_case_file_part(typed);
        ask_com_port(answer);
        if (!confirm_file_name(image_name))
            continue;
        print_message("\nLoading data from cassette file.\n");
        if (open_image(typed))
            return;
        print_message("Cannot open cassette image file\n");
    }
}

}  // namespace

void show_usage(const char* invocation_path)
{
    print_usage(invocation_path, "\nUsage: %.*s [cassette imagefile] [/1 | /2 | /3 | /4]\n",
                {"to output a .cas file to the serial port\n\n",
                 "cassette image file   a file containing an image of the data\n",
                 "                      from a tape for an Atari classic.\n",
                 "/1                    to use COM1:\n", "/2                    to use COM2: (the default)\n",
                 "/3                    to use COM3:\n", "/4                    to use COM4:\n\n",
                 "Refer to the documentation for more information.\n"});
}

int feed_main(int argc, char** argv)
{
    reset_serial_port();
    image_name.clear();
    image_file = nullptr;

    if (scan_arguments(argc, argv) == 0)
        run_dialog();
    // A capture file named by mistake as the image itself would be emptied.
    if (!port_device.empty() && is_same_file(port_device, image_file)) {
        std::fprintf(stderr, "Serial port %s is the cassette image itself, not overwritten.\n", port_device.c_str());
        return 255;
    }

    play_tape();
    std::fclose(image_file);
    image_file = nullptr;
    return 0;
}
