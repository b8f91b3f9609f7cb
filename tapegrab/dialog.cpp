/*
 * Asks for a recording until open_wav succeeds, then once for the description. The name is shown
 * and confirmed with its file part upper-cased, but opened as typed. A refusal or a failed opening
 * repeats the whole round, diagnostics choice included.
 */
#include "dialog.h"

#include "dialog_input.h"
#include "file_names.h"
#include "grab_inputs.h"
#include "run_state.h"

#include <cstdio>
#include <cstring>
#include <string>

void run_dialog()
{
    dialog_terminal terminal;
    std::printf("\n\nTapegrab version September 30, 2003\n");
    for (;;) {
        std::printf("\nEnter ^Z or hit Control Z to terminate\n");
        std::string typed = ask_file_name("\nEnter .wav file to be converted : ");
        wav_name = upper_case_file_part(typed);

        if (!confirm_file_name(wav_name))
            continue;
        print_diagnostics = ask_yes_no("\nPrint diagnostic data Y)es or N)o : ") ? 1 : 0;

        std::printf("\nLoading data from wave file.\n");
        if (open_wav(typed))
            break;
        // Flushed so that the prompts appear before the error when both streams go to one place.
        std::fflush(stdout);
        std::fprintf(stderr, "Cannot open wave file\n");
        report_open_error();
    }
    char answer[answer_size];
    std::printf("\nEnter description : ");
    read_answer(answer);  // a longer description keeps its first characters
    const char* text = answer_text(answer);
    take_description(text, std::strlen(text));
}
