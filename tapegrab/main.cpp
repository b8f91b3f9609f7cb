#include "grab_run.h"
#include "process_guard.h"

#include <csignal>

int main(int argc, char** argv)
{
    open_standard_descriptors();
    check_standard_output_at_exit();
    // Beyond a file-size limit a write then fails with EFBIG and is reported,
    // instead of the signal killing the run with its temporary files left behind.
    std::signal(SIGXFSZ, SIG_IGN);
    return grab_main(argc, argv);
}
