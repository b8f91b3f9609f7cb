#include "feed_run.h"
#include "process_guard.h"

int main(int argc, char** argv)
{
    open_standard_descriptors();  // before any file can take the place of a standard stream
    check_standard_output_at_exit();
    return feed_main(argc, argv);
}
