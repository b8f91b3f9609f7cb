#include "feed_entry.h"

#include "dialog_input.h"
#include "file_names.h"
#include "playback.h"
#include "serial_port.h"
#include "standard_options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

std::string image_name;
std::FILE* image_file;

namespace {

enum class image_check { opened, cannot_open, not_an_image };

// Why the open file is not a cassette image, or nullptr when it is one: a
// regular file that is empty or begins with a "FUJI" chunk.
const char* image_refusal(std::FILE* file)
{
    struct stat opened;
    if (fstat(fileno(file), &opened) != 0 || !S_ISREG(opened.st_mode))
        return "it is not a regular file";
    char type[4];
    bool begins_with_fuji = std::fread(type, 1, sizeof type, file) == sizeof type && std::memcmp(type, "FUJI", 4) == 0;
    std::rewind(file);
    return opened.st_size == 0 || begins_with_fuji ? nullptr : "it does not begin with a \"FUJI\" chunk";
}

// Opens the image into image_file, image_path naming the file; a file that is
// not a cassette image is closed again, and *refusal says why.
image_check open_image(const std::string& typed, const char** refusal)
{
    // A device or a FIFO is not even opened: that alone could wait for ever.
    // The upper-cased name stands in for a name as typed that does not exist.
    image_path = typed;
    struct stat named;
    if (stat(typed.c_str(), &named) != 0 && errno == ENOENT)
        image_path = upper_case_file_part(typed);
    if (stat(image_path.c_str(), &named) == 0 && !S_ISREG(named.st_mode)) {
        *refusal = "it is not a regular file";
        return image_check::not_an_image;
    }
    image_file = open_as_typed_or_upper(typed, "rb", &image_path);
    if (image_file == nullptr)
        return image_check::cannot_open;
    *refusal = image_refusal(image_file);
    if (*refusal == nullptr)
        return image_check::opened;
    std::fclose(image_file);
    image_file = nullptr;
    return image_check::not_an_image;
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
    const char* refusal = nullptr;
    image_check check = open_image(arg, &refusal);
    if (check == image_check::cannot_open) {
        int error = errno;
        std::fprintf(stderr, "Cannot open cassette image file %s\n", image_name.c_str());
        std::fprintf(stderr, "%s\n", std::strerror(error));  // the reason, on a line of its own
        std::exit(255);
    }
    if (check == image_check::not_an_image) {
        std::fprintf(stderr, "%s is not a cassette image: %s.\n", image_path.c_str(), refusal);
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

// An answer beginning with "/" names the serial device itself.
void ask_com_port(char (&answer)[answer_size])
{
    for (;;) {
        print_message("\nWhat COM port should be used 1, 2, 3 or 4 : ");
        read_answer(answer);
        if (answer[0] == '/') {
            port_device = answer_text(answer);
            return;
        }
        char letter = answer_letter(answer, '2');
        if (letter >= '1' && letter <= '4') {
            com_port = static_cast<std::uint16_t>(letter - '0');
            port_device.clear();
            return;
        }
    }
}

void run_dialog()
{
    dialog_terminal terminal;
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
        const char* refusal = nullptr;
        image_check check = open_image(typed, &refusal);
        if (check == image_check::opened)
            return;
        if (check == image_check::cannot_open) {
            int error = errno;
            print_message("Cannot open cassette image file\n");
            print_message("%s\n", std::strerror(error));
        } else {
            print_message("%s is not a cassette image: %s.\n", image_path.c_str(), refusal);
        }
    }
}

}  // namespace

void write_usage_text(std::FILE* to, const char* invocation_path)
{
    write_usage(to, invocation_path, "\nUsage: %.*s [cassette imagefile] [/1 | /2 | /3 | /4]\n",
                {"to output a .cas file to the serial port\n\n",
                 "cassette image file   a file containing an image of the data\n",
                 "                      from a tape for an Atari classic.\n",
                 "/1                    to use COM1:\n", "/2                    to use COM2: (the default)\n",
                 "/3                    to use COM3:\n", "/4                    to use COM4:\n\n",
                 "Refer to the documentation for more information.\n"});
}

void show_usage(const char* invocation_path)
{
    write_usage_text(stderr, invocation_path);
}

// The usage text and what this port adds to it, on standard output.
void show_help(const char* invocation_path)
{
    write_usage_text(stdout, invocation_path);
    std::fputs("\nAdded on Linux:\n"
               "device                the serial device itself, in place of COM1 to COM4\n"
               "                      (/dev/ttyS0 to /dev/ttyS3), such as /dev/ttyUSB0; or a\n"
               "                      FIFO, or a new or empty file that receives the bytes\n"
               "--help, -h            to print this text.\n"
               "--version             to print the version.\n"
               "In the dialog, an answer to the COM port question that begins with /\n"
               "names the serial device itself.\n",
               stdout);
}

int feed_main(int argc, char** argv)
{
    reset_serial_port();
    image_name.clear();
    image_file = nullptr;

    switch (find_standard_option(argc, argv)) {
    case standard_option::help:
        show_help(argv[0]);
        return 0;
    case standard_option::version:
        print_version("tapefeed");
        return 0;
    case standard_option::none:
        break;
    }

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
