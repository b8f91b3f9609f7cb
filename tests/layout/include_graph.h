// Reads the #include "..." lines of the product code under a source tree and
// names what breaks its layout: a library that includes a program's header,
// the two decoders including each other, a cycle among modules (a header and
// its source file) or among the folders of the libraries.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

std::vector<std::string> layout_violations(const std::filesystem::path& root);
