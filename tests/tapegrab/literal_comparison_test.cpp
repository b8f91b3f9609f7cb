// The built tapegrab against tapegrab_literal, the same program with the
// literal period detector: on the same recording, with the same switches,
// both print, write and exit alike.
#include "run_program.h"
#include "tape_synth.h"
#include "wav_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iomanip>
#include <sstream>

namespace {

// One recording to compare on. The name goes into the generated test names, which GoogleTest wants
// unique and made of letters, digits and underscores.
struct comparison_tape {
    const char* name;
    tape_options options;
    // 8-bit samples one step lower, so that the synthesiser's lowest level 1
    // becomes 0, the level the detector treats apart.
    bool lowered = false;
};

tape_options tape(std::uint32_t rate, std::uint16_t bits)
{
    tape_options options;
    options.rate = rate;
    options.bits = bits;
    options.trailer_ms = 50;
    options.speed = rate == 22050 ? 0.88 : 1.0;  // the low rate's periods fit a slow tape only
    return options;
}

std::vector<comparison_tape> comparison_tapes()
{
    std::vector<comparison_tape> tapes{{"clean_44100_16bit", tape(44100, 16)}, {"clean_22050_8bit", tape(22050, 8)}};

    tapes.push_back({"noisy_44100_8bit", tape(44100, 8)});
    tapes.back().options.noise = 0.2;
    tapes.push_back({"noisy_22050_16bit", tape(22050, 16)});
    tapes.back().options.noise = 0.2;

    tapes.push_back({"clipped_44100_16bit", tape(44100, 16)});
    tapes.back().options.damage.gain = 3;  // recorded far too loud: flat at both rails
    tapes.push_back({"clipped_lowered_44100_8bit", tape(44100, 8), true});
    tapes.back().options.damage.gain = 3;
    tapes.push_back({"square_22050_8bit", tape(22050, 8)});
    tapes.back().options.wave = waveform::square;
    tapes.back().options.amplitude = 1.0;

    // A worn tape on a poor recorder: everything at once.
    for (auto [name, rate, bits] : {std::tuple{"damaged_44100_8bit", 44100u, 8}, {"damaged_22050_16bit", 22050u, 16}}) {
        tapes.push_back({name, tape(rate, static_cast<std::uint16_t>(bits))});
        tape_damage& damage = tapes.back().options.damage;
        damage.snr_db = 12;
        damage.hum = 0.05;
        damage.dc_drift = 0.1;
        damage.lowpass_hz = 5000;
        damage.dropout_ms = 4;
        damage.dropout_every_ms = 300;
        // Multiplied rather than set, to keep the slower speed of the low rate: 0.88 * 1.02 =
        // 0.8976 at 22050 and 1.02 at 44100.
        tapes.back().options.speed *= 1.02;
    }
    return tapes;
}

struct comparison_case {
    comparison_tape tape;
    std::vector<std::string> switches;
};

// Builds the test's name from the tape and its switches. The slash is left off, since a test name
// may not hold one: clean_44100_16bit with /d and /f gives clean_44100_16bit_d_f. A switch needs
// at least one character, or append() throws for a start past its end.
std::string name_of(const comparison_case& c)
{
    std::string name = c.tape.name;
    for (const std::string& s : c.switches)
        name.append("_").append(s, 1);
    return name;
}

void PrintTo(const comparison_case& c, std::ostream* os) { *os << name_of(c); }

// What one run leaves behind. The two lists run in parallel: contents[i] holds the bytes of
// files[i], the recording among them.
struct outcome {
    program_result result;
    std::vector<std::string> files;
    std::vector<std::string> contents;
};

// Runs one program in a directory of its own. Both programs get the same relative names, so that
// messages naming a file can be compared as they stand.
outcome run_on(const std::string& program, const std::string& wav, const std::vector<std::string>& switches)
{
    temp_dir dir;
    write_file(dir / "tape.wav", wav);
    std::vector<std::string> args{"tape.wav", "compared"};
    args.insert(args.end(), switches.begin(), switches.end());
    run_options options;
    options.work_dir = dir.path();
    options.timeout_seconds = 30;  // a walk that never ends fails here, not the whole suite
    // The braces evaluate from left to right, so the run has ended before the directory is listed.
    outcome o{run_program(program, args, options), dir.entries(), {}};
    for (const std::string& name : o.files)
        o.contents.push_back(read_file(dir / name));
    return o;
}

// Quotes up to 24 bytes for a failure message, with bytes outside printable ASCII in hex: a
// newline shows as \x0a. A start at the very end gives empty quotes.
std::string shown(const std::string& bytes, std::size_t at)
{
    std::ostringstream os;
    os << '"';
    for (std::size_t i = at; i < std::min(bytes.size(), at + 24); ++i) {
        auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 32 && c < 127)
            os << c;
        else
            os << "\\x" << std::hex << std::setw(2) << std::setfill('0') << unsigned{c} << std::dec;
    }
    os << '"';
    return os.str();
}

// Where two outputs first part, or "" when they are the same.
std::string difference(const std::string& fast, const std::string& literal)
{
    if (fast == literal)
        return "";
    // The form of mismatch with both ends stops at the shorter text. For "abc" against "abcd" it
    // stops at 3, and the message shows empty quotes against "d".
    auto at = static_cast<std::size_t>(std::mismatch(fast.begin(), fast.end(), literal.begin(), literal.end()).first -
                                       fast.begin());
    return "differ at byte " + std::to_string(at) + " of " + std::to_string(fast.size()) + " and " +
           std::to_string(literal.size()) + ": " + shown(fast, at) + " against " + shown(literal, at);
}

class literal_comparison : public ::testing::TestWithParam<comparison_case> {};

TEST_P(literal_comparison, prints_and_writes_what_the_literal_detector_does)
{
    const comparison_case& c = GetParam();
    std::string wav = render_tape_wav(generated_records(2, 5), c.tape.options);
    // Takes one from each byte after the header. This suits 8-bit samples alone, where a byte is a
    // whole sample; in 16-bit ones it would change the low and the high byte separately.
    if (c.tape.lowered)
        for (std::size_t i = wav_header_size; i < wav.size(); ++i)
            wav[i] = static_cast<char>(wav[i] - 1);
    outcome fast = run_on(TAPEGRAB_PATH, wav, c.switches);
    outcome literal = run_on(TAPEGRAB_LITERAL_PATH, wav, c.switches);

    // Two programs that both found nothing would agree as well, so the literal run must first show
    // a listing longer than one line.
    auto listing = std::find(literal.files.begin(), literal.files.end(), "tape.hex");
    ASSERT_NE(listing, literal.files.end());
    ASSERT_GT(lines_of(literal.contents[listing - literal.files.begin()]).size(), 1u)
        << "the tape holds records: " << literal.result.err;
    EXPECT_EQ(fast.result.exit_code, literal.result.exit_code);
    EXPECT_EQ(fast.result.signal, literal.result.signal);
    EXPECT_EQ(difference(fast.result.out, literal.result.out), "") << "standard output";
    EXPECT_EQ(difference(fast.result.err, literal.result.err), "") << "standard error";
    // Stops here on different names, because the loop pairs the contents of both runs by index.
    ASSERT_EQ(fast.files, literal.files);
    for (std::size_t i = 0; i < fast.files.size(); ++i)
        EXPECT_EQ(difference(fast.contents[i], literal.contents[i]), "") << fast.files[i];
}

// Combines every tape with three sets of switches: nine tapes give 27 cases.
std::vector<comparison_case> comparison_cases()
{
    std::vector<comparison_case> cases;
    for (const comparison_tape& t : comparison_tapes())
        for (const std::vector<std::string>& switches :
             {std::vector<std::string>{}, std::vector<std::string>{"/f"}, std::vector<std::string>{"/d", "/f"}})
            cases.push_back({t, switches});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(tapes, literal_comparison, ::testing::ValuesIn(comparison_cases()),
                         [](const auto& info) { return name_of(info.param); });

}  // namespace
