#include "feed_run.h"

#include "command_line.h"
#include "dialog.h"
#include "file_names.h"
#include "image_opening.h"
#include "playback.h"
#include "serial_port.h"
#include "standard_options.h"
#include "terminal_text.h"

#include <cstdio>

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
        std::fprintf(stderr, "Serial port %s is the cassette image itself, not overwritten.\n",
                     shown(port_device, stderr).c_str());
        return 255;
    }

    play_tape();
    std::fclose(image_file);
    image_file = nullptr;
    return 0;
}
