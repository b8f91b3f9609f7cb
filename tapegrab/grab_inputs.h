// What a tapegrab run works on, as the command line or the dialog gave it:
// the recording, its names, the description, rescue mode, and the choices of
// the Linux options.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr std::size_t description_size = 80;

extern std::uint8_t rescue_mode;
extern std::string wav_name;     // as the messages show it
extern std::string opened_name;  // as the file was opened; the outputs are named from it
extern char description[description_size];
extern std::uint16_t description_len;

struct grab_choices {
    std::string output_dir;        // -o: where the outputs go; empty: beside the recording
    bool batch = false;            // -b: every plain argument is a recording
    unsigned jobs = 0;             // -j: a batch's recordings decoded at a time; 0: one per processor
    bool name_in_summary = false;  // in a batch: the summary line begins with the recording's name
};
extern grab_choices choices;

// Opens the recording typed into wav_file; on failure the reason is kept for
// report_open_error.
bool open_wav(const std::string& typed);
// The system's reason why the recording did not open, on a line of its own.
void report_open_error();

// The description: the first description_size characters of text.
void take_description(const char* text, std::size_t length);

// The output name for ext ("fsk", "hex", "cas") of the recording as opened:
// beside it, or in the output directory, by the naming rule of the mode.
std::string output_path(const std::string& recording, const char* ext);

void reset_grab_inputs();
