/*
 * Turns the arguments of tapewav into a wav_request. Each option is an entry with its help text
 * and a handler that checks the value and stores it straight into the request while read_options()
 * runs. What is left over are the file names, one for the image and perhaps one for the output. A
 * bad value or a wrong number of names ends in usage_error(), so a request that is returned has
 * passed these checks.
 */
#include "command_line.h"

#include "file_names.h"
#include "gnu_options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char program[] = "tapewav";

double amplitude_of(const char* text)
{
    errno = 0;
    char* end = nullptr;
    double value = std::strtod(text, &end);
    // The range test is negated so that NaN, for which each comparison is false, is refused too.
    // The end pointer catches empty text and trailing characters: "0.5x" stops at the x.
    if (errno != 0 || end == text || *end != '\0' || !(value > 0 && value <= 1))
        usage_error(std::string("invalid amplitude '") + text + "': give a number above 0 and at most 1");
    return value;
}

void show_help(const std::vector<option_entry>& options)
{
    std::fputs("Usage: tapewav [OPTION]... IMAGE.cas [OUT]\n"
               "Turns a cassette image back into the sound of the tape: OUT, by default\n"
               "IMAGE.wav beside the image; OUT.flac, OUT.aiff and the other forms of\n"
               "libsndfile follow OUT's extension; - writes WAV to standard output.\n"
               "\n",
               stdout);
    write_option_help(stdout, options);
    std::fputs("\n"
               "Exit status: 0 on success, 2 for a usage error, 255 on failure.\n",
               stdout);
}

}  // namespace

// Puts the program name before the message, so that callers in other files need not know it.
void usage_error(const std::string& problem)
{
    usage_error(program, problem);
}

wav_request scan_command_line(int argc, char** argv)
{
    wav_request request;
    // The handlers hold references to request and to options, so both must stay in place until
    // read_options() has returned.
    std::vector<option_entry> options{
        {'r', "rate", "HZ", "sample rate, 8000 to 192000 (default 44100)",
         [&](const char* value) {
             request.settings.rate = whole_number(program, "rate", value, min_render_rate, max_render_rate);
         }},
        {'b', "bits", "N", "sample width, 16 (default) or 8",
         [&](const char* value) {
             // The exact comparison refuses spellings such as "08" or "16bit", so atoi() below can
             // meet only 8 or 16.
             if (std::strcmp(value, "8") != 0 && std::strcmp(value, "16") != 0)
                 usage_error(std::string("invalid bits '") + value + "': give 8 or 16");
             request.bits = static_cast<std::uint16_t>(std::atoi(value));
         }},
        {'a', "amplitude", "X", "peak of the tone, above 0 and at most 1 (default 0.8)",
         [&](const char* value) { request.settings.amplitude = amplitude_of(value); }},
        {'s', "square", nullptr, "band-limited square waves instead of sine waves",
         [&](const char*) { request.settings.wave = waveform::band_limited_square; }},
        {'l', "max-leader", "MS", "shorten longer leaders to MS milliseconds",
         [&](const char* value) {
             request.settings.leader_cap_ms = whole_number(program, "leader cap", value, 0, 65535);
         }},
        {'g', "gap", "MS", "silence before the first record (default 0)",
         [&](const char* value) { request.settings.gap_ms = whole_number(program, "gap", value, 0, 65535); }},
    };
    // The list is captured by reference and printed only when help is asked for, so it then also
    // shows the help entry itself and the version entry added after it.
    options.push_back(help_option([&] { show_help(options); }));
    options.push_back(version_option(program));
    std::vector<char*> files = read_options(argc, argv, program, options);
    files.erase(files.begin());  // the invocation path
    // Allowed, for a converter that resamples, but no decoder reads the tones as they are.
    if (request.settings.rate < 2 * mark_hz)
        std::fprintf(stderr,
                     "tapewav: warning: at %lu Hz the mark tone of %.0f Hz lies above half the rate and "
                     "sounds at another pitch\n",
                     static_cast<unsigned long>(request.settings.rate), mark_hz);
    if (files.empty())
        usage_error("no cassette image named");
    // With more than two names files[2] exists, and it is the first one too many.
    if (files.size() > 2)
        usage_error(std::string("too many arguments, from '") + files[2] + "' on");
    request.image = files[0];
    // render_image() needs to know whether the name was given: it refuses to replace an existing
    // file under a default name, but not under a named one.
    request.output_named = files.size() == 2;
    request.output = request.output_named ? files[1] : with_extension(request.image, "wav");
    return request;
}
