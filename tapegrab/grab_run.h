// The spine of tapegrab: arguments or dialog, the WAV header, the output
// files and their leading lines, the decode (with the rescue decoder and the
// merge in rescue mode), the end and the summary.
#pragma once

int grab_main(int argc, char** argv);

// Puts the program's state back to that of a fresh run, for tests and fuzz
// targets that run it in one process.
void reset_grab_run();
