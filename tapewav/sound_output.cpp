/*
 * Turns levels into 8 or 16-bit PCM and sends them either through libsndfile or as raw bytes to
 * standard output. The constructor settles the form, open() must come before write(), and commit()
 * ends the output. Which way samples go is told by file_: open() sets it for a named file and
 * leaves it null for the stream, where data_length_ counts the bytes so that commit() can rewrite
 * the header.
 */
#include "sound_output.h"

#include "command_line.h"
#include "file_names.h"
#include "terminal_text.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::uint32_t unknown_length = 0xFFFFFFFF;  // what readers take for a stream of unknown length
constexpr std::uint64_t wav_header_size = 44;

// Whether a WAV header's 32-bit sizes can state this many bytes of samples
// (and the fill byte after an odd number of them).
bool fits_wav_header(std::uint64_t data_length)
{
    // The 36 header bytes after the RIFF size field count towards that size, as does the fill
    // byte. The comparison is strict so that a true size never equals the unknown-length mark:
    // 4294967258 bytes of samples give 4294967294 and fit, one more gives 4294967296 and does not.
    return wav_header_size - 8 + data_length + (data_length & 1) < unknown_length;
}

// The file form whose usual extension this is, as libsndfile lists them.
int major_format_of(const std::string& extension)
{
    // Starting from 0 leaves the loop nothing to do if the library gives no count, and the
    // extension then matches no form.
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO info{};
        // The field carries the list index in and the form's code out.
        info.format = i;
        sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info);
        if (info.extension && extension == info.extension)
            return info.format;
    }
    return 0;
}

// The form with PCM samples of the width, 8-bit ones unsigned where the form has them.
int format_with_width(int major, std::uint16_t bits, std::uint32_t rate)
{
    static const int wide[] = {SF_FORMAT_PCM_16};
    static const int narrow[] = {SF_FORMAT_PCM_U8, SF_FORMAT_PCM_S8};
    // Any width but 16 takes the 8-bit list. Unsigned is tried first, so WAV gets it, while FLAC,
    // whose 8-bit samples are signed, falls through to the second entry.
    for (int subformat : bits == 16 ? std::span<const int>(wide) : std::span<const int>(narrow)) {
        SF_INFO info{};
        info.samplerate = static_cast<int>(rate);
        info.channels = 1;
        info.format = major | subformat;
        if (sf_format_check(&info))
            return info.format;
    }
    return 0;
}

void put_u16(std::string& out, std::uint32_t value)
{
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void put_u32(std::string& out, std::uint32_t value)
{
    // Low half first, so 0x12345678 becomes the bytes 78 56 34 12.
    put_u16(out, value & 0xFFFF);
    put_u16(out, value >> 16);
}

void put_u64(std::string& out, std::uint64_t value)
{
    put_u32(out, static_cast<std::uint32_t>(value & 0xFFFFFFFF));
    put_u32(out, static_cast<std::uint32_t>(value >> 32));
}

// The format chunk of mono PCM samples.
std::string format_chunk(std::uint32_t rate, std::uint16_t bits)
{
    std::string out = "fmt ";
    put_u32(out, 16);
    put_u16(out, 1);  // PCM
    put_u16(out, 1);  // mono
    put_u32(out, rate);
    // Bytes per second, multiplied before dividing: 44100 * 16 / 8 is 88200.
    put_u32(out, rate * bits / 8);
    put_u16(out, bits / 8);
    put_u16(out, bits);
    return out;
}

// The 44-byte header of a mono PCM WAV stream.
std::string wav_header(std::uint32_t rate, std::uint16_t bits, std::uint32_t riff_length, std::uint32_t data_length)
{
    std::string out = "RIFF";
    put_u32(out, riff_length);
    out += "WAVE" + format_chunk(rate, bits) + "data";
    put_u32(out, data_length);
    return out;
}

constexpr std::uint64_t rf64_header_size = 80;

// The 80-byte header of a mono PCM RF64 stream: the sizes in 64 bits in the
// ds64 chunk, the 32-bit ones saying to look there.
std::string rf64_header(std::uint32_t rate, std::uint16_t bits, std::uint64_t data_length)
{
    std::string out = "RF64";
    put_u32(out, unknown_length);
    out += "WAVEds64";
    // The three 64-bit sizes and the 32-bit table count below make up these 28 bytes.
    put_u32(out, 28);
    // Counts the fill byte after an odd length; the data size in the next field leaves it out.
    put_u64(out, rf64_header_size - 8 + data_length + (data_length & 1));
    put_u64(out, data_length);
    put_u64(out, data_length / (bits / 8));  // frames
    put_u32(out, 0);                         // no table of further sizes
    out += format_chunk(rate, bits) + "data";
    put_u32(out, unknown_length);
    return out;
}

short value_of(double level, std::uint16_t bits)
{
    level = std::clamp(level, -1.0, 1.0);
    // An 8-bit level is kept in the upper byte of the short, so both widths share one buffer type:
    // 0.5 gives 63.5, rounded to 64 and stored as 16384. Full scale is 127 steps either way, so -1
    // and 1 lie equally far from silence.
    if (bits == 8)
        return static_cast<short>(std::lround(level * 127) * 256);
    return static_cast<short>(std::lround(level * 32767));
}

}  // namespace

sound_output::sound_output(const std::string& name, std::uint32_t rate, std::uint16_t bits)
    : name_(name), rate_(rate), bits_(bits)
{
    if (to_standard_output())
        return;
    int major = major_format_of(lower_case_extension(name));
    if (major == 0)
        usage_error("cannot tell a sound file form from the name " + name +
                    ": give it an extension such as .wav, .flac or .aiff");
    format_ = format_with_width(major, bits, rate);
    if (format_ == 0)
        usage_error(name + ": that form cannot hold " + std::to_string(bits) + "-bit samples at " +
                    std::to_string(rate) + " Hz");
}

sound_output::~sound_output()
{
    // Still set only when commit() has not closed it. The descriptor stays open, as it belongs to
    // stream_.
    if (file_)
        sf_close(static_cast<SNDFILE*>(file_));
}

void sound_output::fail_stream(const char* reason)
{
    std::fprintf(stderr, "tapewav: cannot write standard output: %s\n", reason);
    std::exit(255);
}

void sound_output::open(std::uint64_t samples)
{
    // Decided from the announced length before any byte goes out, because the two headers differ
    // in size (44 and 80 bytes) and one cannot later replace the other.
    bool fits = fits_wav_header(samples * (bits_ / 8));
    if (to_standard_output()) {
        struct stat out;
        if (fstat(STDOUT_FILENO, &out) != 0)
            fail_stream(std::strerror(errno));
        int flags = fcntl(STDOUT_FILENO, F_GETFL);
        stream_start_ = lseek(STDOUT_FILENO, 0, SEEK_CUR);
        // The header can be rewritten only in a regular file whose position is known. With
        // O_APPEND, Linux puts even a pwrite at the end of the file, so such an output is treated
        // like a pipe.
        stream_seekable_ = S_ISREG(out.st_mode) && flags >= 0 && !(flags & O_APPEND) && stream_start_ >= 0;
        // A pipe gets the sizes of a stream of unknown length; a file the true ones at the end.
        stream_rf64_ = stream_seekable_ && !fits;
        if (stream_rf64_)
            std::fprintf(stderr, "tapewav: the recording passes 4 GiB, more than a WAV file holds: standard "
                                 "output is written as RF64\n");
        // The WAV header starts with unknown sizes and stays usable if nothing can be rewritten;
        // the RF64 one starts with the announced sizes.
        std::string header = stream_rf64_ ? rf64_header(rate_, bits_, samples * (bits_ / 8))
                                          : wav_header(rate_, bits_, unknown_length, unknown_length);
        stream_header_size_ = header.size();
        write_stream(header.data(), header.size());
        return;
    }
    int format = format_;
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV && !fits) {
        // Only the container changes; the sample width chosen by the constructor is carried over.
        format = SF_FORMAT_RF64 | (format & SF_FORMAT_SUBMASK);
        std::fprintf(stderr, "tapewav: the recording passes 4 GiB, more than a WAV file holds: %s is written as RF64\n",
                     shown(name_, stderr).c_str());
    }
    stream_ = commit_.create(name_, true);
    if (!stream_)
        std::exit(255);
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate_);
    info.channels = 1;
    info.format = format;
    // libsndfile writes the temporary file's descriptor; the commit closes it.
    file_ = sf_open_fd(fileno(stream_), SFM_WRITE, &info, SF_FALSE);
    // There is no handle to ask after a failed open, so the reason comes from
    // sf_strerror(nullptr).
    if (!file_) {
        std::fprintf(stderr, "\nCannot create output file %s: %s\n", shown(name_, stderr).c_str(), sf_strerror(nullptr));
        std::exit(255);
    }
}

void sound_output::write(std::span<const double> samples)
{
    values_.resize(samples.size());
    std::transform(samples.begin(), samples.end(), values_.begin(), [&](double s) { return value_of(s, bits_); });
    if (file_) {
        // Cleared so that fail_file_write() can take a nonzero errno as the system's reason for
        // this very call.
        errno = 0;
        sf_count_t count = static_cast<sf_count_t>(values_.size());
        if (sf_write_short(static_cast<SNDFILE*>(file_), values_.data(), count) != count)
            fail_file_write(sf_strerror(static_cast<SNDFILE*>(file_)));
        return;
    }
    bytes_.clear();
    for (short v : values_) {
        if (bits_ == 8) {
            // Stored 8-bit values are multiples of 256, so the division is exact: 16384 becomes
            // 192, silence 128, and the range is 1 to 255.
            bytes_.push_back(static_cast<std::uint8_t>(v / 256 + 128));
        } else {
            bytes_.push_back(static_cast<std::uint8_t>(v & 0xFF));
            bytes_.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
        }
    }
    write_stream(bytes_.data(), bytes_.size());
    // Counts samples only, not the header, since commit() derives the fill byte and the sizes from
    // it.
    data_length_ += bytes_.size();
}

void sound_output::write_stream(const void* bytes, std::size_t length)
{
    const char* at = static_cast<const char*>(bytes);
    while (length > 0) {
        // A pipe may take only part of the bytes, so the loop goes on from where the last write
        // stopped, and an interrupted write is tried again.
        ssize_t n = ::write(STDOUT_FILENO, at, length);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes sets no errno, so it is reported as EIO instead of looping forever.
        if (n <= 0)
            fail_stream(std::strerror(n < 0 ? errno : EIO));
        at += n;
        length -= static_cast<std::size_t>(n);
    }
}

// The system's reason when a write failed in it, libsndfile's otherwise.
void sound_output::fail_file_write(const char* library_reason)
{
    if (errno != 0)
        commit_.report_write_failure(stream_);
    else
        std::fprintf(stderr, "\nCannot write output file %s: %s\n", shown(name_, stderr).c_str(), library_reason);
    std::exit(255);
}

void sound_output::commit()
{
    if (file_) {
        errno = 0;
        int error = sf_close(static_cast<SNDFILE*>(file_));
        // Cleared before the error check so that the destructor cannot close the same handle
        // twice.
        file_ = nullptr;
        if (error != 0)
            fail_file_write(sf_error_number(error));
        // Comes after sf_close(), which finishes the header, so that only a complete file is put
        // in place.
        if (!commit_.commit())
            std::exit(255);
        report_kept(commit_.kept_backups());
        return;
    }
    if (data_length_ & 1) {
        const char fill = 0;  // keeps RIFF chunks at even offsets
        write_stream(&fill, 1);
    }
    if (!stream_seekable_)
        return;
    std::uint64_t riff_length = wav_header_size - 8 + data_length_ + (data_length_ & 1);
    // Stays empty if more samples came than open() was told of and they no longer fit a WAV
    // header; the pwrite of 0 bytes then leaves the unknown sizes standing.
    std::string header;
    if (stream_rf64_)
        header = rf64_header(rate_, bits_, data_length_);
    else if (fits_wav_header(data_length_))
        header = wav_header(rate_, bits_, static_cast<std::uint32_t>(riff_length), static_cast<std::uint32_t>(data_length_));
    // Writes at the remembered start, which need not be 0, without moving the file position. The
    // new header is as long as the first one, so no sample is overwritten.
    if (pwrite(STDOUT_FILENO, header.data(), header.size(), stream_start_) != static_cast<ssize_t>(header.size()))
        fail_stream(std::strerror(errno));
    // A longer file written over (1<>file) loses what lay beyond the recording.
    off_t end = static_cast<off_t>(stream_start_ + stream_header_size_ + data_length_ + (data_length_ & 1));
    if (ftruncate(STDOUT_FILENO, end) != 0)
        fail_stream(std::strerror(errno));
}
