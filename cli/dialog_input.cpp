#include "dialog_input.h"

#include "process_guard.h"
#include "terminal_text.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr char control_z = '\x1A';

termios saved_terminal;
volatile std::sig_atomic_t terminal_changed = 0;
// The actions of the ending signals before the dialog: a signal that ends the
// program while it waits for an answer gives the terminal its settings back first.
std::vector<struct sigaction> saved_actions;

void restore_terminal()
{
    if (terminal_changed) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
        terminal_changed = 0;
    }
}

extern "C" void restore_terminal_and_resend(int sig)
{
    restore_terminal();
    const std::vector<int>& signals = ending_signals();
    for (std::size_t i = 0; i < signals.size(); ++i)
        if (signals[i] == sig)
            sigaction(sig, &saved_actions[i], nullptr);
    raise(sig);
}

// On a terminal, Control-Z ends the answer's line instead of suspending the
// program, so that it ends the dialog as the prompt promises. Taken before the
// first prompt shows, so that no key typed at a prompt meets the old settings.
void take_control_z()
{
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_terminal) != 0)
        return;
    termios answering = saved_terminal;
    answering.c_cc[VSUSP] = _POSIX_VDISABLE;
    answering.c_cc[VEOL] = control_z;
    const std::vector<int>& signals = ending_signals();
    saved_actions.resize(signals.size());
    for (std::size_t i = 0; i < signals.size(); ++i) {
        sigaction(signals[i], nullptr, &saved_actions[i]);
        catch_signal(signals[i], restore_terminal_and_resend);
    }
    terminal_changed = 1;
    tcsetattr(STDIN_FILENO, TCSANOW, &answering);
}

void give_back_control_z()
{
    if (!terminal_changed)
        return;
    restore_terminal();
    for (std::size_t i = 0; i < saved_actions.size(); ++i)
        sigaction(ending_signals()[i], &saved_actions[i], nullptr);
}

// Reads at most 79 characters, up to and including a newline or a Control-Z.
// False when the input has ended before any character.
bool read_line(char (&answer)[answer_size])
{
    int length = 0;
    while (length < answer_size - 1) {
        int c = std::getc(stdin);
        if (c == EOF)
            break;
        answer[length++] = static_cast<char>(c);
        if (c == '\n' || c == control_z)
            break;
    }
    answer[length] = '\0';
    return length > 0;
}

// After an answer that filled the buffer: the newline that ends it is taken
// too, and what stands beyond it on a longer line is dropped, so that it never
// answers the next question. False when the line was longer; a Control-Z in
// the part dropped is kept in the answer, to end the dialog.
bool finish_line(char (&answer)[answer_size])
{
    std::size_t length = std::strlen(answer);
    if (length < answer_size - 1 || answer[length - 1] == '\n' || answer[length - 1] == control_z)
        return true;
    int c = std::getc(stdin);
    if (c == '\n' || c == EOF)
        return true;
    while (c != '\n' && c != EOF && c != control_z)
        c = std::getc(stdin);
    if (c == control_z)
        answer[length - 1] = control_z;
    return false;
}

}  // namespace

bool read_answer(char (&answer)[answer_size])
{
    flush_standard_output();  // the prompt has no newline
    bool got = read_line(answer);
    bool whole = !got || finish_line(answer);
    bool control_z_hit = std::strchr(answer, control_z) != nullptr;
    if (!got || control_z_hit || (answer[0] == '^' && (answer[1] == 'Z' || answer[1] == 'z'))) {
        give_back_control_z();
        if (control_z_hit)
            std::printf("\n");  // the terminal's cursor is still on the answer's line
        std::printf("Terminated by ^Z\n");
        std::exit(0);
    }
    return whole;
}

void report_name_too_long()
{
    std::printf("\nThat name is longer than the %d characters an answer takes: give a shorter path, or the name "
                "on the command line.\n",
                answer_size - 1);
}

std::string ask_file_name(const char* question)
{
    char answer[answer_size];
    for (;;) {
        std::fputs(question, stdout);
        if (!read_answer(answer))
            report_name_too_long();
        else if (answer[0] != ' ')
            return answer_text(answer);
    }
}

dialog_terminal::dialog_terminal()
{
    take_control_z();
}

dialog_terminal::~dialog_terminal()
{
    give_back_control_z();
}

const char* answer_text(char (&answer)[answer_size])
{
    answer[std::strcspn(answer, "\n")] = '\0';
    return answer;
}

char answer_letter(const char (&answer)[answer_size], char empty_means)
{
    char c = answer[0];
    if (c == '\n')
        return empty_means;
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool ask_yes_no(const char* question)
{
    char answer[answer_size];
    for (;;) {
        std::fputs(question, stdout);
        read_answer(answer);
        char letter = answer_letter(answer, 'Y');
        if (letter == 'Y' || letter == 'N')
            return letter == 'Y';
    }
}

bool confirm_file_name(const std::string& name)
{
    std::string question = "\nLoading file " + shown(name, stdout) + "\n\nIs this correct Y)es or N)o : ";
    return ask_yes_no(question.c_str());
}
