/*
 * Reads a WAV header from wav_file up to the first sample byte, accepting mono PCM of 8 or 16 bits
 * at 22050 or 44100 samples a second, and sets the rate, width, timing constants and data length
 * for the stages after it. The helpers return false on a short read, which becomes a message,
 * while a real read error ends the program. A refused format also leaves flags behind, from which
 * report_conversion_hint builds its advice, so that call belongs after read_wav_header.
 */
#include "wav_reader.h"

#include "file_names.h"
#include "run_state.h"
#include "stream_skip.h"
#include "terminal_text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Bytes of sample data the header states; 0 sets no limit, and the sample stream then reads to the
// end of the file.
std::uint32_t data_len;

static std::string wav_file_name;

void name_wav_file(const std::string& shown_name)
{
    wav_file_name = shown_name;
}

// Called straight after a short read, while errno still belongs to it. Returns when the file
// merely ended, so that the caller can report what is lacking.
void stop_on_read_error()
{
    if (!std::ferror(wav_file))
        return;
    // Saved first, because the calls below may change errno before strerror gets it.
    int error = errno;
    std::fprintf(stderr, "Cannot read wave file %s: %s\n", shown(wav_file_name, stderr).c_str(), std::strerror(error));
    std::exit(255);
}

// Why the last header was refused: for a format that sox converts, and
// whether that format is plain PCM in the extensible layout.
static bool format_refused;
static bool extensible_pcm;

// read_wav_header sets the two refusal flags but does not clear them, so a second header needs
// this reset first.
void reset_wav_reader()
{
    format_refused = extensible_pcm = false;
    sample_rate = bits_per_sample = data_len = 0;
    min_period_len = space_period_min = space_period_max = 0;
    leader_min_len = nominal_bit_len = glitch_len = 0;
}

static const char* const no_riff = "\nThis is not a valid .wav file, it does not begin with \"RIFF\".\n";
static const char* const bad_file_length = "\nThis is not a valid .wav file, invalid file length.\n";
static const char* const no_wave = "\nThis is not a valid .wav file, it does not contain \"WAVE\".\n";
static const char* const no_fmt = "\nThis is not a valid .wav file, it does not contain \"fmt \".\n";
static const char* const bad_chunk_length = "\nThis is not a valid .wav file, invalid chunk length.\n";
static const char* const bad_format_data = "\nThis is not a valid .wav file, invalid format data.\n";
static const char* const bad_rate = "\nSample rates other than 22.050 and 44.100 not supported.\n";
static const char* const not_pcm = "\nNot a PCM wave file, format 0x%.4x not supported.\n";
static const char* const not_mono = "\nNot a MONO wave file, stereo and multi-channel files not supported.\n";
static const char* const bad_width = "\nNot a sound file sampled at 8 bit or 16 bit, format not supported.\n";
static const char* const no_data = "\nThis is not a valid .wav file, it does not contain \"data\".\n";

static bool read_bytes(std::uint8_t* into, std::size_t n)
{
    bool whole = std::fread(into, 1, n, wav_file) == n;
    if (!whole)
        stop_on_read_error();
    return whole;
}

static bool skip_bytes(std::uint64_t n)
{
    bool whole = skip_stream_bytes(wav_file, n);
    if (!whole)
        stop_on_read_error();
    return whole;
}

static bool read_id(const char* id)
{
    std::uint8_t got[4];
    return read_bytes(got, 4) && std::memcmp(got, id, 4) == 0;
}

// Every number of the file: its bytes, lowest first.
static std::uint32_t little_endian(const std::uint8_t* b, std::size_t size)
{
    // Built from the highest byte down: the bytes 44 AC 00 00 (hex) give 0xAC44, which is 44100.
    std::uint32_t value = 0;
    for (std::size_t i = size; i-- > 0;)
        value = value << 8 | b[i];
    return value;
}

static bool read_u32(std::uint32_t* value)
{
    std::uint8_t b[4];
    if (!read_bytes(b, sizeof b))
        return false;
    *value = little_endian(b, sizeof b);
    return true;
}

// RIFF pads a body of odd length with one byte. A missing fill byte at the
// very end is left for the next chunk id read to report.
static void skip_fill_byte(std::uint32_t body_len)
{
    if (body_len & 1) {
        std::uint8_t fill;
        (void)read_bytes(&fill, 1);
    }
}

// All values count samples, so those of the slower rate are half, or a little more, of the faster
// one's. The caller has already ruled out other rates.
static void set_timing_constants(bool fast_rate)
{
    min_period_len = fast_rate ? 6 : 3;
    space_period_min = fast_rate ? 10 : 6;
    space_period_max = fast_rate ? 14 : 7;
    leader_min_len = fast_rate ? 1000 : 500;
    nominal_bit_len = fast_rate ? 74 : 37;
    glitch_len = fast_rate ? 40 : 20;
}

static bool fail(const char* message)
{
    std::fputs(message, stderr);
    return false;
}

// For files that need converting, not damaged ones: the flag makes report_conversion_hint speak,
// while after a plain fail it stays silent.
static bool refuse_format(const char* message)
{
    format_refused = true;
    return fail(message);
}

// The extensible layout names its encoding by a GUID at byte 24 of the
// format chunk, whose first two bytes are the format tag it stands for.
static bool holds_plain_pcm(std::uint32_t fmt_len)
{
    // The caller has read 14 bytes of the chunk, so these are its bytes 14 to 25, and offset 10
    // here is byte 24. The length is tested first, so nothing is read from a chunk too short to
    // hold the GUID.
    std::uint8_t extension[12];
    return fmt_len >= 40 && read_bytes(extension, sizeof extension) && little_endian(extension + 10, 2) == 1;
}

bool read_wav_header()
{
    std::uint32_t riff_size, fmt_len, chunk_len;
    std::uint8_t format[14], width[2];

    if (!read_id("RIFF"))
        return fail(no_riff);
    if (!read_u32(&riff_size))
        return fail(bad_file_length);
    if (!read_id("WAVE"))
        return fail(no_wave);
    if (!read_id("fmt "))
        return fail(no_fmt);
    if (!read_u32(&fmt_len))
        return fail(bad_chunk_length);
    if (!read_bytes(format, sizeof format))
        return fail(bad_format_data);

    sample_rate = little_endian(format + 4, 4);
    // Checked before the format tag, so a file wrong in both is refused for its rate, and
    // extensible_pcm stays false.
    if (sample_rate == 44100 || sample_rate == 22050)
        set_timing_constants(sample_rate == 44100);
    else
        return refuse_format(bad_rate);
    std::uint32_t format_tag = little_endian(format, 2);
    if (format_tag != 1) {
        std::fprintf(stderr, not_pcm, format_tag);
        format_refused = true;
        extensible_pcm = format_tag == 0xFFFE && holds_plain_pcm(fmt_len);
        return false;
    }
    if (little_endian(format + 2, 2) != 1)
        return refuse_format(not_mono);
    if (!read_bytes(width, sizeof width))
        return fail(bad_format_data);
    bits_per_sample = little_endian(width, 2);
    if (bits_per_sample != 8 && bits_per_sample != 16)
        return refuse_format(bad_width);
    // 14 and 2 bytes of the chunk are read by now; a chunk of 18 leaves 2 to skip.
    if (fmt_len > 16) {
        if (!skip_bytes(fmt_len - 16))
            return fail(bad_format_data);
        skip_fill_byte(fmt_len);
    }

    // Chunks before the data are passed over whole, fill byte included; otherwise the next id
    // would be read from the wrong place.
    for (;;) {
        std::uint8_t id[4];
        if (!read_bytes(id, 4))
            return fail(no_data);
        if (std::memcmp(id, "data", 4) == 0)
            break;
        if (!read_u32(&chunk_len))
            return fail(bad_chunk_length);
        if (!skip_bytes(chunk_len))
            return fail(bad_format_data);
        skip_fill_byte(chunk_len);
    }
    if (!read_u32(&data_len))
        return fail(bad_chunk_length);
    // A length of all ones counts as unstated, and read_block takes 0 as no limit.
    if (data_len == 0xFFFFFFFF)
        data_len = 0;

    if (!quiet)
        std::fprintf(stderr, "\nMONO %lu bit PCM format.  Sampling rate is %lu Hz.\n",
                     static_cast<unsigned long>(bits_per_sample), static_cast<unsigned long>(sample_rate));
    return true;
}

// The converted file beside the recording: its name without the extension,
// then "-converted.wav".
static std::string converted_name(const std::string& wav_name)
{
    std::size_t dot = wav_name.rfind('.');
    std::size_t slash = wav_name.rfind('/');
    // A dot counts only in the last part of the path, and not directly after the slash:
    // tapes.old/side and tapes/.side keep their whole names, while tapes/side.wav loses its .wav.
    bool has_extension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (has_extension ? wav_name.substr(0, dot) : wav_name) + "-converted.wav";
}

void report_conversion_hint(const std::string& wav_name)
{
    if (!format_refused)
        return;
    std::fprintf(stderr, "%s: sox %s -r 44100 -c 1 -b 16 %s\n",
                 extensible_pcm ? "It holds plain PCM in the extensible layout; convert it first with"
                                : "Convert it first with",
                 shell_word(wav_name).c_str(), shell_word(converted_name(wav_name)).c_str());
}
