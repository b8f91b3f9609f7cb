/*
 * Runs one playback from start to exit code. The globals are cleared first, then options, plain
 * arguments and, without any, the dialog fill them, so the image is open before the device and the
 * log are compared with it. Both comparisons come before play_tape.
 */
#include "feed_run.h"

#include "command_line.h"
#include "dialog.h"
#include "file_names.h"
#include "image_opening.h"
#include "line_log.h"
#include "line_log_opening.h"
#include "playback.h"
#include "serial_port.h"
#include "terminal_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

int feed_main(int argc, char** argv)
{
    reset_serial_port();
    image_name.clear();
    image_file = nullptr;
    line_log_path.clear();

    std::vector<char*> arguments = read_feed_options(argc, argv);
    if (scan_arguments(static_cast<int>(arguments.size()), arguments.data()) == 0)
        run_dialog();
    // A capture file named by mistake as the image itself would be emptied.
    if (!port_device.empty() && is_same_file(port_device, image_file)) {
        std::fprintf(stderr, "Serial port %s is the cassette image itself, not overwritten.\n",
                     shown(port_device, stderr).c_str());
        return 255;
    }
    if (!line_log_path.empty() && !open_line_log(line_log_path))
        return 255;

    const bool whole = play_tape();
    std::fclose(image_file);
    image_file = nullptr;
    // A log that fails here gives 255 even after a complete playback; otherwise 0 means played
    // whole and 1 not.
    if (!line_events.close()) {
        std::fprintf(stderr, "Cannot write line log %s: %s\n", shown(line_events.name(), stderr).c_str(),
                     std::strerror(errno));
        return 255;
    }
    return whole ? 0 : 1;
}
