// tapegrab's command line: the Linux options, then the switches, the
// recording and the description as ever (or, in a batch, the recordings);
// the usage text and the help.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Reads the options (-r, -q, -o DIR, -b, -j N...) into the run's flags and
// choices; --help, --version and a usage error end the program. Returns the
// other arguments, the invocation path first, for the scans below.
std::vector<char*> read_grab_options(int argc, char** argv);

// Without --batch: more than two plain arguments, or a description that names
// a sound file, is a usage error, before anything is opened.
void refuse_misread_arguments(const std::vector<char*>& arguments);

enum class scan_outcome {
    done,         // every argument taken
    usage,        // a "?" asked for the usage text
    cannot_open,  // the WAV file named cannot be opened
};

// Takes the switches, the WAV file (opened at once) and the description from
// the arguments after the invocation path; *plain counts the plain arguments.
scan_outcome scan_arguments(int argc, char** argv, int* plain);

// A batch's arguments: the switches taken, every plain argument a recording;
// none is a usage error.
scan_outcome scan_batch_arguments(const std::vector<char*>& arguments, std::vector<std::string>* recordings);

// Two recordings of a batch whose outputs would be the same files are a usage error.
void refuse_shared_outputs(const std::vector<std::string>& recordings);

// The usage text on standard error.
void show_usage(const char* invocation_path);
