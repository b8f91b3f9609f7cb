// Runs feed_main in a child of the test process with COM1 to COM4 pointed at
// the files COM1 to COM4 of the working directory, so that a run that plays
// writes there and never reaches the machine's own serial ports. Serial
// devices are looked for in the directory "dev" of the working directory.
#pragma once

#include "run_program.h"

#include <array>
#include <string>
#include <vector>

struct feed_run {
    program_result result;
    std::array<std::string, 4> ports;  // what reached COM1 to COM4
};

// ports_exist false: the files COM1 to COM4 are not made, as on a machine without them.
feed_run run_feed_in_process(const std::string& work_dir, const std::vector<std::string>& args,
                             const std::string& input, bool ports_exist = true);
