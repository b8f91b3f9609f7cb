#include "dialog_input.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

void read_answer(char (&answer)[answer_size])
{
    std::fflush(stdout);  // the prompt has no newline
    if (std::fgets(answer, answer_size, stdin) == nullptr ||
        (answer[0] == '^' && (answer[1] == 'Z' || answer[1] == 'z'))) {
        std::printf("Terminated by ^Z\n");
        std::exit(0);
    }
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
    std::string question = "\nLoading file " + name + "\n\nIs this correct Y)es or N)o : ";
    return ask_yes_no(question.c_str());
}
