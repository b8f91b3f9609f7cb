// tapewav's run: the cassette image read chunk by chunk, each shown on
// standard error and rendered into the output, then the closing silence.
#pragma once

#include "command_line.h"

// Returns the exit code: 0 when the recording is complete, 255 when the image
// cannot be read (an output failure ends the program itself).
int render_image(const wav_request& request);
