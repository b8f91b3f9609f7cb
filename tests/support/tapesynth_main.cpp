// tapesynth: renders the data chunks of a cassette image, or generated
// records, as a WAV recording of the tape.
#include "tape_synth.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

static const char usage_text[] =
    "usage: %s [--rate N] [--bits N] [--speed X] [--noise X] [--amplitude X] [--seed N]\n"
    "          [--generate N] [IMAGE.cas] OUT.wav\n"
    "Renders the data chunks of IMAGE.cas as tape audio in OUT.wav, or with\n"
    "--generate N, N standard records of pseudo-random data (leaders of 250 ms,\n"
    "the last an end-of-file record) in place of an image.\n"
    "  --rate N       sample rate, 44100 (default) or 22050 Hz\n"
    "  --bits N       sample width, 16 (default) or 8 bits\n"
    "  --speed X      tape speed, 0.96 runs 4%% slow (default 1)\n"
    "  --noise X      peak of white noise, a fraction of full scale (default 0)\n"
    "  --amplitude X  peak of the tone, a fraction of full scale (default 0.8)\n"
    "  --seed N       seed of the noise and of generated data (default 1)\n"
    "  --generate N   render N generated records instead of an image\n";

static const char* program_name = "tapesynth";

[[noreturn]] static void usage_error(const std::string& problem)
{
    std::fprintf(stderr, "%s: %s\n", program_name, problem.c_str());
    std::fprintf(stderr, usage_text, program_name);
    std::exit(2);
}

// A whole decimal number from min to max.
static std::uint32_t parse_count(const char* option, const char* text, std::uint32_t min, std::uint32_t max)
{
    errno = 0;
    char* end = nullptr;
    unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || value < min || value > max)
        usage_error(std::string("bad number for ") + option);
    return static_cast<std::uint32_t>(value);
}

static double parse_fraction(const char* option, const char* text)
{
    errno = 0;
    char* end = nullptr;
    double value = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !std::isfinite(value))
        usage_error(std::string("bad number for ") + option);
    return value;
}

int main(int argc, char** argv)
{
    tape_options options;
    std::uint32_t generate = 0;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const char* option = argv[i];
        if (std::strncmp(option, "--", 2) != 0) {
            files.push_back(option);
            continue;
        }
        if (i + 1 == argc)
            usage_error(std::string(option) + " needs a value");
        const char* value = argv[++i];
        if (std::strcmp(option, "--rate") == 0)
            options.rate = parse_count(option, value, 0, 0xFFFFFFFF);
        else if (std::strcmp(option, "--bits") == 0)
            options.bits = static_cast<std::uint16_t>(parse_count(option, value, 0, 0xFFFF));
        else if (std::strcmp(option, "--speed") == 0)
            options.speed = parse_fraction(option, value);
        else if (std::strcmp(option, "--noise") == 0)
            options.noise = parse_fraction(option, value);
        else if (std::strcmp(option, "--amplitude") == 0)
            options.amplitude = parse_fraction(option, value);
        else if (std::strcmp(option, "--seed") == 0)
            options.seed = parse_count(option, value, 0, 0xFFFFFFFF);
        else if (std::strcmp(option, "--generate") == 0)
            generate = parse_count(option, value, 1, 0xFFFFFFFF);
        else
            usage_error(std::string("unknown option ") + option);
    }
    if (const char* error = tape_options_error(options))
        usage_error(error);
    std::size_t wanted = generate > 0 ? 1 : 2;
    if (files.size() != wanted)
        usage_error(generate > 0 ? "--generate takes only OUT.wav" : "give IMAGE.cas and OUT.wav");

    try {
        std::vector<tape_record> records =
            generate > 0 ? generated_records(generate, options.seed) : records_of_image(files[0]);
        write_tape_wav(files.back(), records, options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", program_name, e.what());
        return 1;
    }
    return 0;
}
