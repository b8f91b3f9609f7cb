// The requests every Linux program answers, whatever its own conventions.
#pragma once

#include <string_view>

enum class standard_option { none, help, version };

// The first argument that is exactly "--help", "-h" or "--version".
standard_option find_standard_option(int argc, char** argv);

// "NAME VERSION" on standard output.
void print_version(std::string_view program);
