// A batch of recordings, each decoded in a child process of its own (the
// decoder's state belongs to the process), at most `jobs` at a time. What each
// child prints reaches standard output and standard error whole and in the
// order of the recordings: the first unfinished one's as it comes, the others'
// held back until their turn.
#pragma once

#include <string>
#include <vector>

// decode_one runs in the child, for one recording, and returns its exit code.
// Returns the worst exit code of them all; a child that failed (exit code
// 255) or was ended by a signal gets a line naming its recording.
int run_batch(const std::vector<std::string>& recordings, unsigned jobs, int (*decode_one)(const std::string&));

// The processors this process may run on.
unsigned processors_available();
