#include "command_line.h"

#include "file_names.h"
#include "grab_inputs.h"
#include "run_state.h"
#include "standard_options.h"

#include <cstring>

namespace {

void write_usage_text(std::FILE* to, const char* invocation_path)
{
    write_usage(to, invocation_path, "\nUsage: %.*s [wavefile] [\"description\"] [/d] [/f]\n",
                {"to convert a .wav file to a .cas cassette image.\n\n",
                 "wavefile      an Atari classic tape sampled at 44.100.\n",
                 "description   descriptive text entered as a quoted string.\n\n",
                 "/d            to print diagnostic information.\n", "/f            to write the FSK table file.\n",
                 "Refer to the documentation for more information.\n"});
}

// The usage text and what this port adds to it, on standard output.
void show_help(const char* invocation_path)
{
    write_usage_text(stdout, invocation_path);
    std::fputs("\nAdded on Linux:\n"
               "--help, -h    to print this text.\n"
               "--version     to print the version.\n"
               "/dir/x.wav    an argument holding a second \"/\" is a path, not a switch.\n"
               "/r            rescue mode: reads any sound file and recovers the records\n"
               "              the decode above loses (see the manual).\n"
               "Exit code 0 when every record is ok, 1 when a record is bad or none was found,\n"
               "255 when the run failed.\n",
               stdout);
}

}  // namespace

void show_usage(const char* invocation_path)
{
    write_usage_text(stderr, invocation_path);
}

scan_outcome scan_arguments(int argc, char** argv, int* plain)
{
    *plain = 0;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (is_switch_argument(arg)) {
            for (const char* c = arg; *c; ++c) {
                if (*c == '?')
                    return scan_outcome::usage;
                if (*c == 'D' || *c == 'd')
                    print_diagnostics = 1;
                if (*c == 'F' || *c == 'f')
                    write_fsk_table = 1;
                if (*c == 'R' || *c == 'r')
                    rescue_mode = 1;
            }
            continue;
        }
        ++*plain;
        if (*plain == 1 && !open_wav(arg))
            return scan_outcome::cannot_open;
        if (*plain == 2)
            take_description(arg, std::strlen(arg));
    }
    return scan_outcome::done;
}

bool answered_standard_option(int argc, char** argv)
{
    switch (find_standard_option(argc, argv)) {
    case standard_option::help:
        show_help(argv[0]);
        return true;
    case standard_option::version:
        print_version("tapegrab");
        return true;
    case standard_option::none:
        break;
    }
    return false;
}
