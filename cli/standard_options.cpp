/*
 * Scans the arguments in order for a standard request and prints the version line.
 */
#include "standard_options.h"

#include "version.h"

#include <cstdio>
#include <cstring>

standard_option find_standard_option(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return standard_option::help;
        if (std::strcmp(argv[i], "--version") == 0)
            return standard_option::version;
    }
    return standard_option::none;
}

void print_version(std::string_view program)
{
    // A string_view need not end in a NUL, so its size bounds the output.
    std::printf("%.*s %s\n", static_cast<int>(program.size()), program.data(), TAPETOOLS_VERSION);
}
