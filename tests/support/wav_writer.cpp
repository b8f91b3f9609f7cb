/*
 * Builds the header and samples of a WAV file, either as one string or piece by piece in an open
 * file. Both ways share wav_header and the same size limit. A stream is opened, written any number
 * of times and closed; only closing puts the real lengths in its header.
 */
#include "wav_writer.h"

#include <limits>
#include <stdexcept>

static void put_u16(std::string& out, std::uint32_t value)
{
    // Low byte first, as RIFF wants: 44100 is 0xAC44 and goes out as 44 AC.
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

static void put_u32(std::string& out, std::uint32_t value)
{
    put_u16(out, value & 0xFFFF);
    put_u16(out, value >> 16);
}

// The RIFF body: "WAVE", the 24-byte format chunk, the data chunk's header
// and its samples with their fill byte.
static std::uint64_t riff_body_length(std::uint64_t data_length)
{
    // Five data bytes give 4 + 24 + 8 + 5 + 1 = 42; the fill byte counts here but not in the data
    // chunk's own length.
    return 4 + 24 + 8 + data_length + (data_length & 1);
}

static std::uint64_t max_data_length()
{
    // Taking the overhead with one fill byte, 38, leaves 4294967257 bytes, whose RIFF length still
    // fits 32 bits.
    return std::numeric_limits<std::uint32_t>::max() - riff_body_length(1);
}

std::string wav_header(std::uint32_t rate, std::uint16_t bits, std::uint32_t data_length)
{
    std::uint32_t block_align = bits / 8;
    std::string out;
    out += "RIFF";
    put_u32(out, static_cast<std::uint32_t>(riff_body_length(data_length)));
    out += "WAVEfmt ";
    put_u32(out, 16);
    put_u16(out, 1);  // PCM
    put_u16(out, 1);  // mono
    put_u32(out, rate);
    put_u32(out, rate * block_align);
    put_u16(out, block_align);
    put_u16(out, bits);
    out += "data";
    put_u32(out, data_length);
    return out;
}

std::string wav_bytes(std::uint32_t rate, std::uint16_t bits, std::string_view samples)
{
    if (samples.size() > max_data_length())
        throw std::runtime_error("too many samples for a WAV file");
    std::string out = wav_header(rate, bits, static_cast<std::uint32_t>(samples.size()));
    out += samples;
    if (samples.size() & 1)
        out.push_back('\0');
    return out;
}

[[noreturn]] static void fail(wav_stream& wav, const char* what)
{
    // wav_stream has no destructor, so the file must be closed before throwing.
    std::fclose(wav.file);
    wav.file = nullptr;
    throw std::runtime_error(what);
}

static void put_bytes(wav_stream& wav, std::string_view bytes)
{
    if (std::fwrite(bytes.data(), 1, bytes.size(), wav.file) != bytes.size())
        fail(wav, "cannot write the WAV file");
}

wav_stream wav_stream_open(const std::string& path, std::uint32_t rate, std::uint16_t bits)
{
    wav_stream wav;
    wav.file = std::fopen(path.c_str(), "wb");
    if (!wav.file)
        throw std::runtime_error("cannot create " + path);
    wav.rate = rate;
    wav.bits = bits;
    // Holds the place of the final header, which has the same size, so the samples already stand
    // where they belong.
    put_bytes(wav, wav_header(rate, bits, 0));
    return wav;
}

void wav_stream_write(wav_stream& wav, std::string_view samples)
{
    // Subtracting cannot wrap, as data_length never passes the limit.
    if (samples.size() > max_data_length() - wav.data_length)
        fail(wav, "too many samples for a WAV file");
    put_bytes(wav, samples);
    wav.data_length += samples.size();
}

void wav_stream_close(wav_stream& wav)
{
    // Must come before the rewind, while the file position is still after the last sample.
    if (wav.data_length & 1)
        put_bytes(wav, std::string_view("\0", 1));
    if (std::fseek(wav.file, 0, SEEK_SET) != 0)
        fail(wav, "cannot rewind the WAV file");
    put_bytes(wav, wav_header(wav.rate, wav.bits, static_cast<std::uint32_t>(wav.data_length)));
    // Closing flushes buffered bytes, so a write error may first show here. The file is gone even
    // then, and fail would close it twice.
    if (std::fclose(wav.file) != 0) {
        wav.file = nullptr;
        throw std::runtime_error("cannot write the WAV file");
    }
    wav.file = nullptr;
}
