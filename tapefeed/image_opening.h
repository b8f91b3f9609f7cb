// Opening the cassette image that tapefeed plays, from the command line or
// the dialog: a regular file that is empty or begins with a "FUJI" chunk.
#pragma once

#include <string>

extern std::string image_name;  // as the messages show it: the file name part upper-cased

enum class image_check { opened, cannot_open, not_an_image };

// Opens the image into image_file, image_path naming the file; a file that is
// not a cassette image is closed again, and *refusal says why. A file that
// cannot be opened, or whose first bytes cannot be read, leaves errno telling why.
image_check open_image(const std::string& typed, const char** refusal);
