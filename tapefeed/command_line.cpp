/*
 * Turns the command line into the settings of a playback: the log path, the COM port, the opened
 * image and the device. Options with names are described in a table that both the parser and the
 * help text use, while a separate left-to-right scan handles slash switches and plain arguments.
 * The results go into variables shared with the rest of the program, and the scan returns only a
 * count. Several paths end the process on the spot, so arguments after the one that caused it are
 * never looked at.
 */
#include "command_line.h"

#include "file_names.h"
#include "gnu_options.h"
#include "image_opening.h"
#include "serial_port.h"
#include "terminal_text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

// Stays empty until --line-log supplies a path.
std::string line_log_path;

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
    // Each character is judged alone, so the slash is passed over and the last digit wins: /13
    // leaves com_port at 3. Characters with no meaning here are ignored without a message.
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
    // Set before the attempt to open, because the message for a file that cannot be opened names
    // it.
    image_name = upper_case_file_part(arg);
    const char* refusal = nullptr;
    image_check check = open_image(arg, &refusal);
    if (check == image_check::cannot_open) {
        // Saved at once, since the first fprintf may change errno before the reason is printed.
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

// The whole command line, on standard output.
void show_help(const char* invocation_path, const std::vector<option_entry>& options)
{
    std::string_view name = program_name(invocation_path);
    // A string_view need not end in a null byte, so the name is printed with an explicit length.
    std::printf("Usage: %.*s [OPTION]... [cassette imagefile] [/1 | /2 | /3 | /4] [device]\n",
                static_cast<int>(name.size()), name.data());
    std::fputs("to output a .cas file to the serial port\n\n"
               "cassette image file   a file containing an image of the data\n"
               "                      from a tape for an Atari classic.\n"
               "/1                    to use COM1:\n"
               "/2                    to use COM2: (the default)\n"
               "/3                    to use COM3:\n"
               "/4                    to use COM4:\n"
               "device                the serial device itself, in place of COM1 to COM4\n"
               "                      (/dev/ttyS0 to /dev/ttyS3), such as /dev/ttyUSB0 or\n"
               "                      ttyUSB0; or a FIFO, or a new or empty file that\n"
               "                      receives the bytes\n"
               "/?                    to print the short usage text.\n\n",
               stdout);
    // The list comes from the same table that is parsed, so an option added there appears in the
    // help too.
    write_option_help(stdout, options);
    std::fputs("  --                    end of the options: an image name may then begin with -\n\n"
               "Without an image, a dialog asks for it; an answer to its COM port question\n"
               "that begins with / names the serial device itself.\n"
               "Exit code 0 after a complete playback, 1 when the image ends inside a chunk,\n"
               "2 for a usage error, 255 when playback failed.\n",
               stdout);
}

}  // namespace

void show_usage(const char* invocation_path)
{
    // Only prints and returns; the switch /? ends the program itself, with code 0.
    write_usage_text(stderr, invocation_path);
}

std::vector<char*> read_feed_options(int argc, char** argv)
{
    std::vector<option_entry> options{
        {0, "line-log", "FILE", "write every event of the line to FILE, with its time", [](const char* value) {
             // An empty value, as in --line-log= with nothing after it, is reported here, since an
             // empty path would look like no log at all.
             if (*value == '\0')
                 usage_error("tapefeed", "option '--line-log' needs a value");
             line_log_path = value;
         }}};
    // The lambda holds the vector by reference, so the help it prints also lists the entries added
    // after it, such as the version option. It may only run while this function's vector is alive.
    options.push_back(help_option([&] { show_help(argv[0], options); }));
    options.push_back(version_option("tapefeed"));
    return read_options(argc, argv, "tapefeed", options);
}

int scan_arguments(int argc, char** argv)
{
    // Switches are not counted. For tape.cas /3 ttyUSB0 the result is 2, with com_port 3 and
    // port_device ttyUSB0.
    int plain = 0;
    // Order matters: in tape.cas /? the image is opened first, so a file that cannot be opened
    // ends the program with 255 before the usage text is reached.
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (is_switch_argument(arg)) {
            take_switches(arg, argv[0]);
            continue;
        }
        // A third or later plain argument is counted but otherwise left alone, so a result above 2
        // tells the caller there were too many.
        ++plain;
        if (plain == 1)
            take_image_argument(arg);
        if (plain == 2)
            port_device = arg;
    }
    return plain;
}
