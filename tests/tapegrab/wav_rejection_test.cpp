/*
 * Builds WAV files byte by byte, most of them damaged or in a format that is not supported, and
 * checks what tapegrab says about each. Small helpers write little-endian fields, and the tables
 * of cases join them into whole headers, so that a case differs from a good file in the one spot
 * it is about. Refused files must give exit code 255, an exact message and no output file.
 * Accepted variants must give the format line and a written image even though they hold no record.
 * The hints that follow a refusal are checked too, including how they quote file names for a
 * shell.
 */
#include "grab_fixture.h"

#include <filesystem>

namespace {

// Low byte first, and bits above the sixteenth are dropped: 44100 is 0xAC44 and becomes the bytes
// 44 AC.
std::string u16(std::uint32_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)}; }
// The low half goes first, so 1000 = 0x3E8 becomes E8 03 00 00.
std::string u32(std::uint32_t v) { return u16(v & 0xFFFF) + u16(v >> 16); }

// The format chunk body: tag, channels, rate, bytes per second, alignment, bits.
std::string fmt_body(std::uint32_t tag, std::uint32_t channels, std::uint32_t rate, std::uint32_t bits)
{
    // The two derived fields follow from the others: 44100 Hz, one channel and 16 bits give 88200
    // bytes per second and an alignment of 2. The body is 16 bytes long, the length that most
    // cases state before it.
    return u16(tag) + u16(channels) + u32(rate) + u32(rate * channels * bits / 8) + u16(channels * bits / 8) +
           u16(bits);
}

// The stated size of 1000 does not match the files built on it, and the accepted cases below use
// this same header, so the value itself must not lead to a refusal.
const std::string riff = "RIFF" + u32(1000) + "WAVE";
const std::string good_fmt = "fmt " + u32(16) + fmt_body(1, 1, 44100, 16);

const std::string no_riff = "\nThis is not a valid .wav file, it does not begin with \"RIFF\".\n";
const std::string bad_file_length = "\nThis is not a valid .wav file, invalid file length.\n";
const std::string no_wave = "\nThis is not a valid .wav file, it does not contain \"WAVE\".\n";
const std::string no_fmt = "\nThis is not a valid .wav file, it does not contain \"fmt \".\n";
const std::string bad_chunk_length = "\nThis is not a valid .wav file, invalid chunk length.\n";
const std::string bad_format_data = "\nThis is not a valid .wav file, invalid format data.\n";
const std::string bad_rate = "\nSample rates other than 22.050 and 44.100 not supported.\n";
const std::string not_mono = "\nNot a MONO wave file, stereo and multi-channel files not supported.\n";
const std::string bad_width = "\nNot a sound file sampled at 8 bit or 16 bit, format not supported.\n";
const std::string no_data = "\nThis is not a valid .wav file, it does not contain \"data\".\n";

// The line that follows a refusal of the format, for the file bad.wav.
const std::string conversion_hint = "Convert it first with: sox bad.wav -r 44100 -c 1 -b 16 bad-converted.wav\n";

struct header_case {
    const char* name;
    std::string bytes;
    // Compared with the beginning of standard error, not with all of it, as the line about rescue
    // mode may follow.
    std::string message;  // with the conversion hint after a format that sox converts
};

void PrintTo(const header_case& c, std::ostream* os) { *os << c.name; }

// The parameter comes in through WithParamInterface because grab_test is a fixture already;
// TestWithParam would add a second testing::Test base.
class rejected_headers : public grab_test, public ::testing::WithParamInterface<header_case> {};

// After the message, a line points to rescue mode exactly when rescue mode reads the file.
TEST_P(rejected_headers, get_the_message_of_the_first_failed_test_and_leave_no_output)
{
    write_file(dir / "bad.wav", GetParam().bytes);
    // The description is given here so that the rescue line can be seen to repeat it, quoted, with
    // /r in place of /f.
    program_result r = grab({"bad.wav", "/f", "some description"});
    EXPECT_EQ(r.exit_code, 255);
    // This has to be an ASSERT: the substr further down starts at the message's length and throws
    // if standard error is shorter than that.
    ASSERT_EQ(r.err.substr(0, GetParam().message.size()), GetParam().message) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"bad.wav"}));

    // Runs after the check of the directory's entries, because a rescue run that can read the file
    // may leave an output of its own there.
    program_result rescue = grab({"bad.wav", "/r"});
    const bool rescue_reads = rescue.err.find("Cannot read sound file") == std::string::npos;
    // All that follows the message is compared, so a file that rescue mode cannot read must get
    // nothing further, not even a blank line.
    EXPECT_EQ(r.err.substr(GetParam().message.size()),
              rescue_reads ? "Rescue mode reads it as it is: tapegrab bad.wav 'some description' /r\n" : "")
        << rescue.err;
}

// The cases follow the header from front to back. Where several things are wrong, the first test
// decides: 48000 Hz, stereo and float together give the message about the rate. A format body cut
// to 13 bytes ends inside the alignment, one cut to 14 just before the bits. In chunk_near_4_gib
// the chunk's body starts at offset 44, and 44 + 0xFFFFFFF0 wraps to 28 in 32 bits, back inside
// the file; it must be refused and not read from there.
INSTANTIATE_TEST_SUITE_P(
    malformed, rejected_headers,
    ::testing::Values(
        header_case{"empty", "", no_riff},
        header_case{"riff_cut", "RIF", no_riff},
        header_case{"not_riff", "RIFX" + u32(8) + "WAVE", no_riff},
        header_case{"text_file", "This is just a text file, not a recording.\n", no_riff},
        header_case{"size_cut", "RIFF\x10\x00", bad_file_length},
        header_case{"wave_cut", "RIFF" + u32(4) + "WAV", no_wave},
        header_case{"not_wave", "RIFF" + u32(4) + "AVI ", no_wave},
        header_case{"fmt_missing", riff, no_fmt},
        header_case{"chunk_before_fmt", riff + "LIST" + u32(4) + "abcd" + good_fmt, no_fmt},
        header_case{"fmt_length_cut", riff + "fmt " + u16(16), bad_chunk_length},
        header_case{"format_cut", riff + "fmt " + u32(16) + fmt_body(1, 1, 44100, 16).substr(0, 13),
                    bad_format_data},
        header_case{"rate_48000_stereo_float", riff + "fmt " + u32(16) + fmt_body(3, 2, 48000, 32),
                    bad_rate + conversion_hint},
        header_case{"rate_0", riff + "fmt " + u32(16) + fmt_body(1, 1, 0, 16), bad_rate + conversion_hint},
        header_case{"stereo", riff + "fmt " + u32(16) + fmt_body(1, 2, 44100, 16), not_mono + conversion_hint},
        header_case{"float", riff + "fmt " + u32(16) + fmt_body(3, 1, 44100, 32),
                    "\nNot a PCM wave file, format 0x0003 not supported.\n" + conversion_hint},
        header_case{"extensible_cut_short", riff + "fmt " + u32(40) + fmt_body(0xFFFE, 1, 44100, 16),
                    "\nNot a PCM wave file, format 0xfffe not supported.\n" + conversion_hint},
        header_case{"width_cut", riff + "fmt " + u32(16) + fmt_body(1, 1, 44100, 16).substr(0, 14), bad_format_data},
        header_case{"24_bits", riff + "fmt " + u32(16) + fmt_body(1, 1, 44100, 24), bad_width + conversion_hint},
        header_case{"fmt_18_cut", riff + "fmt " + u32(18) + fmt_body(1, 1, 44100, 16) + "\x01", bad_format_data},
        header_case{"fmt_40_cut", riff + "fmt " + u32(40) + fmt_body(1, 1, 44100, 16) + std::string(10, '\0'),
                    bad_format_data},
        header_case{"ends_after_fmt", riff + good_fmt, no_data},
        header_case{"chunk_id_cut", riff + good_fmt + "LI", no_data},
        header_case{"chunk_length_cut", riff + good_fmt + "LIST" + u16(4), bad_chunk_length},
        header_case{"chunk_body_cut", riff + good_fmt + "LIST" + u32(10) + "abc", bad_format_data},
        header_case{"chunk_near_4_gib", riff + good_fmt + "LIST" + u32(0xFFFFFFF0) + "abcd" + "data" + u32(0),
                    bad_format_data},
        header_case{"fmt_near_4_gib", riff + "fmt " + u32(0xFFFFFFFF) + fmt_body(1, 1, 22050, 8), bad_format_data},
        header_case{"data_length_cut", riff + good_fmt + "data" + u16(0), bad_chunk_length},
        header_case{"data_id_wrong_case", riff + good_fmt + "DATA" + u32(0), no_data}),
    [](const auto& info) { return std::string(info.param.name); });

// The extensible layout: the format chunk's 22 further bytes end in the GUID
// of the encoding, whose first two bytes are a format tag.
std::string extensible_wav(std::uint32_t encoding)
{
    // The explicit 14 keeps the zero bytes of the literal; with the two bytes of the tag the GUID
    // has 16.
    std::string guid = u16(encoding) + std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    // The stated 40 bytes are the 16 of fmt_body, 2 for the length of the extension, and the
    // extension's 22, which are 2 + 4 + 16.
    return riff + "fmt " + u32(40) + fmt_body(0xFFFE, 1, 44100, 16) + u16(22) + u16(16) + u32(4) + guid + "data" +
           u32(0);
}

struct hint_case {
    const char* name;
    std::string wav;  // the file's name
    std::string bytes;
    std::string hint;
};

void PrintTo(const hint_case& c, std::ostream* os) { *os << c.name; }

class conversion_hints : public grab_test, public ::testing::WithParamInterface<hint_case> {};

TEST_P(conversion_hints, name_the_files_as_the_shell_takes_them)
{
    // Made for every case, though just one case has its file in there; the others write directly
    // into dir.
    std::filesystem::create_directory(dir / "my tapes");
    write_file(dir / GetParam().wav, GetParam().bytes);
    program_result r = grab({GetParam().wav});
    EXPECT_EQ(r.exit_code, 255);
    // Searched for instead of compared whole, since some cases list only the hint and leave out
    // the refusal that comes before it.
    EXPECT_NE(r.err.find(GetParam().hint), std::string::npos) << r.err;
}

// The new name drops the extension and adds -converted.wav, so "Side A.WAV" gives "Side
// A-converted.wav" and take_2 gives take_2-converted.wav. Plain names stay bare, a blank brings
// single quotes, and a control character brings the $'...' form, where byte 0x1b is written \033.
// Encoding tag 1 inside the extensible layout gets a sentence about plain PCM; tag 3 gets the
// usual hint.
INSTANTIATE_TEST_SUITE_P(
    files, conversion_hints,
    ::testing::Values(
        hint_case{"extensible_holding_pcm", "ext.wav", extensible_wav(1),
                  "\nNot a PCM wave file, format 0xfffe not supported.\n"
                  "It holds plain PCM in the extensible layout; convert it first with: "
                  "sox ext.wav -r 44100 -c 1 -b 16 ext-converted.wav\n"},
        hint_case{"extensible_holding_float", "ext.wav", extensible_wav(3),
                  "\nNot a PCM wave file, format 0xfffe not supported.\n"
                  "Convert it first with: sox ext.wav -r 44100 -c 1 -b 16 ext-converted.wav\n"},
        hint_case{"name_with_blanks_in_a_directory", "my tapes/Side A.WAV",
                  riff + "fmt " + u32(16) + fmt_body(1, 2, 44100, 16),
                  "Convert it first with: sox 'my tapes/Side A.WAV' -r 44100 -c 1 -b 16 "
                  "'my tapes/Side A-converted.wav'\n"},
        hint_case{"name_without_extension", "take_2", riff + "fmt " + u32(16) + fmt_body(1, 1, 48000, 16),
                  "Convert it first with: sox take_2 -r 44100 -c 1 -b 16 take_2-converted.wav\n"},
        // Control characters quoted as ls shows them, so that the line is a command and none reaches a terminal.
        hint_case{"name_with_control_characters", "it's\x1b[2J\\.wav", riff + "fmt " + u32(16) + fmt_body(1, 1, 48000, 16),
                  "Convert it first with: sox $'it\\'s\\033[2J\\\\.wav' -r 44100 -c 1 -b 16 "
                  "$'it\\'s\\033[2J\\\\-converted.wav'\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// It opens, but reading it fails: a read error, which names the system's reason.
TEST_F(grab_test, a_directory_given_as_the_wav_file_is_rejected)
{
    std::filesystem::create_directory(dir / "rec.wav");
    program_result r = grab({"rec.wav"});
    EXPECT_EQ(r.exit_code, 255);
    // The whole of standard error is compared, so no conversion or rescue hint may follow a read
    // error. The message gives the name in capitals.
    EXPECT_EQ(r.err, "Cannot read wave file REC.WAV: Is a directory\n");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"rec.wav"}));
}

struct accepted_case {
    const char* name;
    std::string bytes;
    std::string format_line;  // with the warning of a rate of 22050 Hz
};

void PrintTo(const accepted_case& c, std::ostream* os) { *os << c.name; }

class accepted_headers : public grab_test, public ::testing::WithParamInterface<accepted_case> {};

// None of these files holds a record, hence exit code 1, yet the run goes to its end: standard
// error must be exactly the format line followed by the closing lines, and the image is still
// written.
TEST_P(accepted_headers, are_decoded)
{
    write_file(dir / "ok.wav", GetParam().bytes);
    program_result r = grab({"ok.wav"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, GetParam().format_line + done_line + none_found_line + wrote_line("ok"));
    EXPECT_TRUE(file_exists(dir / "ok.cas"));
}

const std::string samples(100, '\0');
// Built by count, because the literal "\0" would convert to an empty string.
const std::string fill_byte(1, '\0');

// Chunks of odd length are followed by one byte of padding that their length leaves out: 17 bytes
// of format take 18, and 3 bytes of junk take 4. A data length of 0xFFFFFFFF over 100 bytes of
// samples must be accepted; tapewav itself writes that value when it sends a recording into a
// pipe. Further bytes of a longer format chunk are filled with letters here and must not matter
// while the tag is 1.
INSTANTIATE_TEST_SUITE_P(
    variants, accepted_headers,
    ::testing::Values(
        accepted_case{"fmt_18", riff + "fmt " + u32(18) + fmt_body(1, 1, 44100, 16) + "xx" + "data" + u32(0),
                      "\nMONO 16 bit PCM format.  Sampling rate is 44100 Hz.\n"},
        accepted_case{"fmt_40", riff + "fmt " + u32(40) + fmt_body(1, 1, 22050, 8) + std::string(24, 'x') + "data" +
                                    u32(100) + samples,
                      "\nMONO 8 bit PCM format.  Sampling rate is 22050 Hz.\n"
                      "Warning: at 22050 Hz only a tape that ran slow decodes; resample the recording to 44100 Hz, "
                      "or use rescue mode: tapegrab ok.wav /r\n"},
        accepted_case{"odd_fmt_padded", riff + "fmt " + u32(17) + fmt_body(1, 1, 44100, 8) + "x" + fill_byte + "data" +
                                            u32(4) + "abcd",
                      format_line_8bit},
        accepted_case{"list_and_odd_chunk", riff + good_fmt + "LIST" + u32(4) + "abcd" + "junk" + u32(3) + "abc" +
                                                fill_byte + "data" + u32(0xFFFFFFFF) + samples,
                      "\nMONO 16 bit PCM format.  Sampling rate is 44100 Hz.\n"},
        accepted_case{"any_riff_size", "RIFF" + u32(0) + "WAVE" + good_fmt + "data" + u32(0),
                      "\nMONO 16 bit PCM format.  Sampling rate is 44100 Hz.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
