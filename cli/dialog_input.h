// Reading the answers of the console dialog that both programs share.
#pragma once

#include <string>

constexpr int answer_size = 80;  // one read takes at most 79 characters

// Reads one answer line from standard input. The end of input, an answer
// beginning with "^Z" or "^z", or Control-Z, ends the program: "Terminated by
// ^Z" on standard output and exit code 0. On a terminal, Control-Z ends the
// line rather than suspending the program while the answer is read; the
// terminal's settings come back after the answer, also when a signal ends it.
void read_answer(char (&answer)[answer_size]);

// The answer without its newline.
const char* answer_text(char (&answer)[answer_size]);

// The answer's first character upper-cased; an empty answer gives empty_means.
char answer_letter(const char (&answer)[answer_size], char empty_means);

// Writes the question and reads answers, writing it again after each one that
// is neither yes nor no; an empty answer is yes.
bool ask_yes_no(const char* question);

// Shows the file name the answer gave and asks whether it is the right one.
bool confirm_file_name(const std::string& name);
