/*
 * Holds one run's inputs as globals that the rest of the run reads. output_path picks its naming
 * rule by rescue_mode and its directory by choices, so both must be set before it is called.
 */
#include "grab_inputs.h"

#include "file_names.h"
#include "run_state.h"
#include "wav_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

std::uint8_t rescue_mode;
std::string wav_name;
std::string opened_name;
char description[description_size];
std::uint16_t description_len;
grab_choices choices;

namespace {

int open_error;  // why the WAV file did not open

}  // namespace

bool open_wav(const std::string& typed)
{
    wav_name = upper_case_file_part(typed);
    name_wav_file(wav_name);
    wav_file = open_as_typed_or_upper(typed, "rb", &opened_name);
    if (wav_file == nullptr) {
        // Kept at once, since later library calls may overwrite errno before report_open_error
        // prints it.
        open_error = errno;
        return false;
    }
    // glibc keeps its own 4 KiB buffer when asked for a size without a buffer.
    static char wav_buffer[1 << 16];
    // The buffer is static because the stream uses it until it is closed, long after this function
    // returns.
    std::setvbuf(wav_file, wav_buffer, _IOFBF, sizeof wav_buffer);
    return true;
}

void report_open_error()
{
    std::fprintf(stderr, "%s\n", std::strerror(open_error));
}

void take_description(const char* text, std::size_t length)
{
    // Longer text is cut to 80 bytes, and no terminating zero is stored, so readers must go by
    // description_len.
    description_len = static_cast<std::uint16_t>(length < description_size ? length : description_size);
    std::memcpy(description, text, description_len);
}

std::string output_path(const std::string& recording, const char* ext)
{
    std::string beside = (rescue_mode ? rescue_output_name : ::output_name)(recording, ext);
    if (choices.output_dir.empty())
        return beside;
    std::string dir = choices.output_dir;
    // "out//" becomes "out", while "/" keeps its one slash and gets no second below.
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return (dir == "/" ? dir : dir + "/") + beside.substr(file_part_start(beside));
}

void reset_grab_inputs()
{
    rescue_mode = 0;
    wav_name.clear();
    opened_name.clear();
    description_len = 0;
    open_error = 0;
    choices = grab_choices{};
}
