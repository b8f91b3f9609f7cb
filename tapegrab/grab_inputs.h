// What a tapegrab run works on, as the command line or the dialog gave it:
// the recording, its names, the description and rescue mode.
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

// Opens the recording typed into wav_file; on failure the reason is kept for
// report_open_error.
bool open_wav(const std::string& typed);
// The system's reason why the recording did not open, on a line of its own.
void report_open_error();

// The description: the first description_size characters of text.
void take_description(const char* text, std::size_t length);

void reset_grab_inputs();
