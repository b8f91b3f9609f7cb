#include "command_line.h"

#include "file_names.h"
#include "standard_options.h"
#include "terminal_text.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <string>

namespace {

const char usage_text[] =
    "Usage: tapewav [OPTION]... IMAGE.cas [OUT]\n"
    "Turns a cassette image back into the sound of the tape: OUT, by default\n"
    "IMAGE.wav beside the image; OUT.flac, OUT.aiff and the other forms of\n"
    "libsndfile follow OUT's extension; - writes WAV to standard output.\n"
    "\n"
    "  -r, --rate=HZ         sample rate, 8000 to 192000 (default 44100)\n"
    "  -b, --bits=N          sample width, 16 (default) or 8\n"
    "  -a, --amplitude=X     peak of the tone, above 0 and at most 1 (default 0.8)\n"
    "  -s, --square          square waves instead of sine waves\n"
    "  -l, --max-leader=MS   shorten longer leaders to MS milliseconds\n"
    "  -g, --gap=MS          silence before the first record (default 0)\n"
    "  -h, --help            show this help and exit\n"
    "  -V, --version         show the version and exit\n"
    "\n"
    "Exit status: 0 on success, 2 for a usage error, 255 on failure.\n";

// A whole decimal number from min to max.
std::uint32_t whole_number(const char* option, const char* text, std::uint32_t min, std::uint32_t max)
{
    errno = 0;
    char* end = nullptr;
    unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || value < min || value > max)
        usage_error(std::string("invalid ") + option + " '" + text + "': give a whole number from " +
                    std::to_string(min) + " to " + std::to_string(max));
    return static_cast<std::uint32_t>(value);
}

double amplitude_of(const char* text)
{
    errno = 0;
    char* end = nullptr;
    double value = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !(value > 0 && value <= 1))
        usage_error(std::string("invalid amplitude '") + text + "': give a number above 0 and at most 1");
    return value;
}

const option long_options[] = {
    {"rate", required_argument, nullptr, 'r'},
    {"bits", required_argument, nullptr, 'b'},
    {"amplitude", required_argument, nullptr, 'a'},
    {"square", no_argument, nullptr, 's'},
    {"max-leader", required_argument, nullptr, 'l'},
    {"gap", required_argument, nullptr, 'g'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

void usage_error(const std::string& problem)
{
    std::fprintf(stderr, "tapewav: %s\nTry 'tapewav --help' for more information.\n", shown(problem, stderr).c_str());
    std::exit(2);
}

wav_request scan_command_line(int argc, char** argv)
{
    wav_request request;
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, ":r:b:a:sl:g:hV", long_options, nullptr)) != -1;) {
        switch (c) {
        case 'r':
            request.settings.rate = whole_number("rate", optarg, min_render_rate, max_render_rate);
            break;
        case 'b':
            if (std::strcmp(optarg, "8") != 0 && std::strcmp(optarg, "16") != 0)
                usage_error(std::string("invalid bits '") + optarg + "': give 8 or 16");
            request.bits = static_cast<std::uint16_t>(std::atoi(optarg));
            break;
        case 'a':
            request.settings.amplitude = amplitude_of(optarg);
            break;
        case 's':
            request.settings.wave = waveform::square;
            break;
        case 'l':
            request.settings.leader_cap_ms = whole_number("leader cap", optarg, 0, 65535);
            break;
        case 'g':
            request.settings.gap_ms = whole_number("gap", optarg, 0, 65535);
            break;
        case 'h':
            std::fputs(usage_text, stdout);
            std::exit(0);
        case 'V':
            print_version("tapewav");
            std::exit(0);
        case ':':
            usage_error(std::string("option '") + argv[optind - 1] + "' needs a value");
        default:
            if (optopt != 0)
                usage_error(std::string("unknown option '-") + static_cast<char>(optopt) + "'");
            usage_error(std::string("unknown option '") + argv[optind - 1] + "'");
        }
    }
    // Allowed, for a converter that resamples, but no decoder reads the tones as they are.
    if (request.settings.rate < 2 * mark_hz)
        std::fprintf(stderr,
                     "tapewav: warning: at %lu Hz the mark tone of %.0f Hz lies above half the rate and "
                     "sounds at another pitch\n",
                     static_cast<unsigned long>(request.settings.rate), mark_hz);
    int files = argc - optind;
    if (files < 1)
        usage_error("no cassette image named");
    if (files > 2)
        usage_error(std::string("too many arguments, from '") + argv[optind + 2] + "' on");
    request.image = argv[optind];
    request.output_named = files == 2;
    request.output = request.output_named ? argv[optind + 1] : with_extension(request.image, "wav");
    return request;
}
