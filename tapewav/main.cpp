// tapewav: turns a cassette image back into a recording of the tape.
#include "command_line.h"
#include "image_rendering.h"
#include "process_guard.h"

#include <csignal>

int main(int argc, char** argv)
{
    open_standard_descriptors();
    check_standard_output_at_exit();
    // A file grown past its size limit fails its write with EFBIG, reported, instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    return render_image(scan_command_line(argc, argv));
}
