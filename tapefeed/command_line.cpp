#include "command_line.h"

#include "file_names.h"
#include "image_opening.h"
#include "serial_port.h"
#include "terminal_text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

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
        std::fprintf(stderr, "Cannot open cassette image file %s\n", shown(image_name, stderr).c_str());
        std::fprintf(stderr, "%s\n", std::strerror(error));  // the reason, on a line of its own
        std::exit(255);
    }
    if (check == image_check::not_an_image) {
        std::fprintf(stderr, "%s is not a cassette image: %s.\n", shown(image_path, stderr).c_str(), refusal);
        std::exit(255);
    }
}

}  // namespace

void show_usage(const char* invocation_path)
{
    write_usage_text(stderr, invocation_path);
}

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
