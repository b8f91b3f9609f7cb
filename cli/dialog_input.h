// Reading the answers of the console dialog that both programs share.
#pragma once

#include <string>

constexpr int answer_size = 80;  // one read takes at most 79 characters

// While a dialog runs on a terminal, Control-Z ends the answer's line rather
// than suspending the program; the terminal's settings come back when the
// dialog ends, also when its end ends the program or a signal does.
class dialog_terminal {
public:
    dialog_terminal();
    ~dialog_terminal();
    dialog_terminal(const dialog_terminal&) = delete;
    dialog_terminal& operator=(const dialog_terminal&) = delete;
};

// Reads one answer line from standard input: its first 79 characters, the
// rest of a longer line dropped; false for such a line. The end of input, an
// answer beginning with "^Z" or "^z", or Control-Z, ends the program:
// "Terminated by ^Z" on standard output and exit code 0.
bool read_answer(char (&answer)[answer_size]);

// The line that refuses a name longer than an answer takes.
void report_name_too_long();

// Writes the question and reads a file name, asking again after a name
// longer than an answer takes (saying so) and after one beginning with a blank.
std::string ask_file_name(const char* question);

// The answer without its newline.
const char* answer_text(char (&answer)[answer_size]);

// The answer's first character upper-cased; an empty answer gives empty_means.
char answer_letter(const char (&answer)[answer_size], char empty_means);

// Writes the question and reads answers, writing it again after each one that
// is neither yes nor no; an empty answer is yes.
bool ask_yes_no(const char* question);

// Shows the file name the answer gave and asks whether it is the right one.
bool confirm_file_name(const std::string& name);
