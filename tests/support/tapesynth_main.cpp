// tapesynth: renders the data chunks of a cassette image, or generated
// records, as a recording of the tape, damaged as the options ask.
#include "tape_synth.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <getopt.h>
#include <string>
#include <vector>

// This is a printf format, not plain text: each use passes the program name for its one %s, and a
// literal percent sign must be doubled, as in "4%% slow". A new option needs a line here, an
// enumerator, a table row and a case in main.
static const char usage_text[] =
    "usage: %s [options] [IMAGE.cas] OUT.wav\n"
    "Renders the data chunks of IMAGE.cas as tape audio in OUT.wav, or with\n"
    "--generate N, N standard records of pseudo-random data (leaders of 250 ms,\n"
    "the last an end-of-file record) in place of an image.\n"
    "  --rate N          sample rate, 8000 to 192000 Hz (default 44100)\n"
    "  --bits N          8, 16 (default) or 24-bit PCM, or 32 for float\n"
    "  --channels N      1 (default) or 2\n"
    "  --delay-us X      the second channel comes X microseconds late (default 0)\n"
    "  --extensible      WAVE_FORMAT_EXTENSIBLE\n"
    "  --amplitude X     peak of the tone, a fraction of full scale (default 0.8)\n"
    "  --square          square waves in place of sine waves\n"
    "  --speed X         tape speed, 0.96 runs 4%% slow (default 1)\n"
    "  --mark-scale X    the mark tone off nominal by this factor (default 1)\n"
    "  --space-scale X   the space tone off nominal by this factor (default 1)\n"
    "  --baud-scale X    the bit rate off nominal by this factor (default 1)\n"
    "  --wow D,HZ        speed swinging by the fraction D at HZ (default none)\n"
    "  --flutter D,HZ    a second swing, on top of the wow (default none)\n"
    "  --trailer MS      mark tone after the last record (default 250)\n"
    "  --noise X         peak of uniform white noise, a fraction of full scale (default 0)\n"
    "  --snr DB          Gaussian white noise at this signal-to-noise ratio (default none)\n"
    "  --hum X           peak of 50 Hz hum, a fraction of full scale (default 0)\n"
    "  --dc-drift X      peak of a slowly wandering DC offset (default 0)\n"
    "  --lowpass HZ      one-pole low-pass with its corner at HZ (default none)\n"
    "  --clip X          hard clipping at X times the tone's peak (default none)\n"
    "  --dropouts MS,EVERY  dropouts of MS milliseconds, EVERY ms apart on average\n"
    "  --gain X          scales everything before quantisation (default 1)\n"
    "  --tone HZ,PEAK    a steady interfering tone, its peak a fraction of full scale\n"
    "  --clicks X,EVERY  clicks of peak X, EVERY ms apart on average\n"
    "  --leader MS       every leader this long (default: as the image or generation has it)\n"
    "  --seed N          seed of the noise, the dropouts and generated data (default 1)\n"
    "  --generate N      render N generated records instead of an image\n"
    "  --help            this text\n";

static const char* program_name = "tapesynth";

// Exits with status 2, while a failure in reading or rendering makes main return 1, so a caller
// can tell a bad command line from a bad file. As it does not return, the parsers use no result
// after calling it and the switch cases that end in it need no break.
[[noreturn]] static void usage_error(const std::string& problem)
{
    std::fprintf(stderr, "%s: %s\n", program_name, problem.c_str());
    std::fprintf(stderr, usage_text, program_name);
    std::exit(2);
}

// A whole decimal number from min to max.
static std::uint32_t parse_count(const char* option, const char* text, std::uint32_t min, std::uint32_t max)
{
    // strtoull sets errno on failure but does not clear it on success, so a value left by an
    // earlier call would reject a good number.
    errno = 0;
    char* end = nullptr;
    // Parsed in at least 64 bits and compared before narrowing: 4294967296 is seen to exceed a
    // maximum of 0xFFFFFFFF instead of turning into 0.
    unsigned long long value = std::strtoull(text, &end, 10);
    // end == text catches text without digits, and *end catches trailing characters such as the k
    // in "44k". The minus sign has its own test because strtoull accepts it and wraps the value
    // around.
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || value < min || value > max)
        usage_error(std::string("bad number for --") + option);
    return static_cast<std::uint32_t>(value);
}

// A number; with end_at, the character that may end it instead of the text's end.
static double parse_number(const char* option, const char* text, const char** rest = nullptr)
{
    errno = 0;
    char* end = nullptr;
    double value = std::strtod(text, &end);
    // With rest given, the number must stop at a comma, so a pair lacking its second half is
    // refused here.
    bool ends_well = rest ? *end == ',' : *end == '\0';
    // strtod also reads "inf" and "nan", which isfinite turns away.
    if (errno != 0 || end == text || !ends_well || !std::isfinite(value))
        usage_error(std::string("bad number for --") + option);
    // Steps over the comma, so the caller goes on at the second number.
    if (rest)
        *rest = end + 1;
    return value;
}

// "A,B": two numbers.
static void parse_pair(const char* option, const char* text, double& first, double& second)
{
    const char* rest = nullptr;
    // For "0.01,6" this stores 0.01 and leaves rest at "6", which the next call must read to the
    // end of the text; "1,2,3" therefore fails there. A failure ends the program, so a half-filled
    // pair is never used.
    first = parse_number(option, text, &rest);
    second = parse_number(option, rest);
}

// The values start at 256 to stay clear of the characters getopt_long returns itself, ':' and '?'.
// The order must be that of long_options, with rate first and help last, because main finds an
// option's name by its distance from rate.
enum option_id {
    rate = 256, bits, channels, delay_us, extensible, amplitude, square, speed, mark_scale, space_scale,
    baud_scale, wow, flutter, trailer, noise, snr, hum, dc_drift, lowpass, clip, dropouts, gain, tone, clicks,
    leader, seed, generate, help
};

// The rows follow option_id: delay_us is 259, so its name is in row 259 - 256 = 3. A null third
// field makes getopt_long return the fourth, and the row of zeros ends the table.
static const option long_options[] = {
    {"rate", required_argument, nullptr, rate},
    {"bits", required_argument, nullptr, bits},
    {"channels", required_argument, nullptr, channels},
    {"delay-us", required_argument, nullptr, delay_us},
    {"extensible", no_argument, nullptr, extensible},
    {"amplitude", required_argument, nullptr, amplitude},
    {"square", no_argument, nullptr, square},
    {"speed", required_argument, nullptr, speed},
    {"mark-scale", required_argument, nullptr, mark_scale},
    {"space-scale", required_argument, nullptr, space_scale},
    {"baud-scale", required_argument, nullptr, baud_scale},
    {"wow", required_argument, nullptr, wow},
    {"flutter", required_argument, nullptr, flutter},
    {"trailer", required_argument, nullptr, trailer},
    {"noise", required_argument, nullptr, noise},
    {"snr", required_argument, nullptr, snr},
    {"hum", required_argument, nullptr, hum},
    {"dc-drift", required_argument, nullptr, dc_drift},
    {"lowpass", required_argument, nullptr, lowpass},
    {"clip", required_argument, nullptr, clip},
    {"dropouts", required_argument, nullptr, dropouts},
    {"gain", required_argument, nullptr, gain},
    {"tone", required_argument, nullptr, tone},
    {"clicks", required_argument, nullptr, clicks},
    {"leader", required_argument, nullptr, leader},
    {"seed", required_argument, nullptr, seed},
    {"generate", required_argument, nullptr, generate},
    {"help", no_argument, nullptr, help},
    {nullptr, 0, nullptr, 0},
};

int main(int argc, char** argv)
{
    tape_options o;
    // Zero stands for no --generate; the option itself accepts nothing below 1, so the two cannot
    // be confused.
    std::uint32_t generate_count = 0;
    // Negative means that --leader was not given, since 0 is a length the user may ask for.
    long leader_ms = -1;
    // Silences getopt_long's own messages, leaving usage_error to report each problem once.
    opterr = 0;
    // There are no short options. The leading colon makes a missing value come back as ':' rather
    // than as '?', so that it gets a message of its own.
    for (int id; (id = getopt_long(argc, argv, ":", long_options, nullptr)) != -1;) {
        // ':' and '?' lie below rate and would index outside the table, so they get an empty name.
        const char* name = id >= rate && id <= help ? long_options[id - rate].name : "";
        switch (id) {
        // The limits in these cases keep a value within its integer type, so that the casts lose
        // nothing; the options as a whole are judged by tape_options_error after the loop.
        case rate: o.rate = parse_count(name, optarg, 0, 0xFFFFFFFF); break;
        case bits: o.bits = static_cast<std::uint16_t>(parse_count(name, optarg, 0, 0xFFFF)); break;
        case channels: o.channels = parse_count(name, optarg, 0, 0xFFFF); break;
        case delay_us: o.second_channel_delay_us = parse_number(name, optarg); break;
        case extensible: o.extensible = true; break;
        case amplitude: o.amplitude = parse_number(name, optarg); break;
        case square: o.wave = waveform::square; break;
        case speed: o.speed = parse_number(name, optarg); break;
        case mark_scale: o.mark_scale = parse_number(name, optarg); break;
        case space_scale: o.space_scale = parse_number(name, optarg); break;
        case baud_scale: o.baud_scale = parse_number(name, optarg); break;
        case wow: parse_pair(name, optarg, o.wow.depth, o.wow.hz); break;
        case flutter: parse_pair(name, optarg, o.flutter.depth, o.flutter.hz); break;
        case trailer: o.trailer_ms = parse_count(name, optarg, 0, 0xFFFFFFFF); break;
        case noise: o.noise = parse_number(name, optarg); break;
        case snr: o.damage.snr_db = parse_number(name, optarg); break;
        case hum: o.damage.hum = parse_number(name, optarg); break;
        case dc_drift: o.damage.dc_drift = parse_number(name, optarg); break;
        case lowpass: o.damage.lowpass_hz = parse_number(name, optarg); break;
        case clip: o.damage.clip = parse_number(name, optarg); break;
        case dropouts: parse_pair(name, optarg, o.damage.dropout_ms, o.damage.dropout_every_ms); break;
        case gain: o.damage.gain = parse_number(name, optarg); break;
        // The frequency comes first here, unlike --wow and --flutter, which take their depth
        // before their frequency.
        case tone: parse_pair(name, optarg, o.damage.tone_hz, o.damage.tone); break;
        case clicks: parse_pair(name, optarg, o.damage.click_level, o.damage.click_every_ms); break;
        case leader: leader_ms = parse_count(name, optarg, 0, 0xFFFF); break;
        case seed: o.seed = parse_count(name, optarg, 0, 0xFFFFFFFF); break;
        case generate: generate_count = parse_count(name, optarg, 1, 0xFFFFFFFF); break;
        // Help was asked for, so it goes to standard output with status 0, before any check of the
        // options as a whole or of the file names.
        case help: std::printf(usage_text, program_name); return 0;
        // optind has already moved past the option that lacks its value, so the argument before it
        // is that option as typed.
        case ':': usage_error(std::string(argv[optind - 1]) + " needs a value");
        default: usage_error(std::string("unknown option ") + argv[optind - 1]);
        }
    }
    if (const char* error = tape_options_error(o))
        usage_error(error);
    // What remains from optind on is not options: the image, if one is wanted, and then the output
    // file.
    std::vector<std::string> files(argv + optind, argv + argc);
    std::size_t wanted = generate_count > 0 ? 1 : 2;
    if (files.size() != wanted)
        usage_error(generate_count > 0 ? "--generate takes only OUT.wav" : "give IMAGE.cas and OUT.wav");

    try {
        // The seed serves the generated data here and goes on inside o to the rendering.
        std::vector<tape_record> records =
            generate_count > 0 ? generated_records(generate_count, o.seed) : records_of_image(files[0]);
        // Replaces the leader of every record, the first included, whether read or generated. The
        // value is 0 to 0xFFFF by now, so the cast is exact.
        if (leader_ms >= 0)
            for (tape_record& record : records)
                record.leader_ms = static_cast<std::uint32_t>(leader_ms);
        // The output name is last with or without an image, hence back().
        write_tape_wav(files.back(), records, o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", program_name, e.what());
        return 1;
    }
    return 0;
}
