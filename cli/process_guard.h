// Safeguards both programs take at start and at the end of the process.
#pragma once

#include <vector>

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so
// that no file opened later takes the place of a standard stream.
void open_standard_descriptors();

// The signals whose default action ends the process and that a user or the
// system may send (INT, TERM, HUP, QUIT, PIPE, USR1, USR2, ALRM, VTALRM,
// PROF, XCPU, IO, PWR and the real-time ones), for handlers that must clean
// up before the process ends. The faults a program raises itself (SEGV,
// ABRT, ...) are not among them.
const std::vector<int>& ending_signals();

// Installs handler for sig unless sig is ignored at start (nohup, a service
// manager): a signal the parent chose to ignore stays ignored.
void catch_signal(int sig, void (*handler)(int));

// Gives standard error a block buffer when it goes to /dev/null, where a
// damaged tape's thousands of progress lines need not cost a write each.
// Anywhere else (a terminal, a pipe, a log that other writers may share) each
// line is written at once.
void buffer_discarded_standard_error();

// Flushes standard output now, keeping the reason of a failure for the check
// at the end, which would otherwise find only the error flag.
void flush_standard_output();

// Flushes standard output and tells whether everything written to it so far
// arrived; the first time it did not, "Cannot write standard output: REASON"
// on standard error.
bool standard_output_arrived();

// Makes sig end the process by its default action, so that the parent sees
// what ended it; for the end of a handler of sig, where it is safe.
void die_by_signal(int sig);

// Checks at the end of the process that everything written to standard
// output arrived; when it did not, a message on standard error and exit code
// 255. Registered first, so that it runs after every other exit handler.
void check_standard_output_at_exit();
