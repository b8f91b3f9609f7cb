// Text from outside the program (a file name, an image's description) as a
// terminal should show it: a name or a description must not move the cursor,
// change the colours or send the terminal commands of its own.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// The text with its control characters escaped as ls -b shows them (\n, \t,
// \033), when the stream goes to a terminal; unchanged otherwise, so a file
// or a pipe gets the bytes themselves. Control characters are those of C0,
// DEL and C1, the last as UTF-8 or as single bytes outside a UTF-8 sequence.
// errno is left as it was.
std::string shown(std::string_view text, std::FILE* to);

// The same escapes whatever the stream: for tests, and for text quoted in a
// command line that is shown.
std::string escape_control_characters(std::string_view text);
