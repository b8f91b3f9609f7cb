/*
 * Checks whether a WAV file's data chunk declares length 0 and, if so, presents the bytes from
 * that chunk's body to the end of the file to libsndfile as headerless samples. The open step
 * walks the chunks for the body's offset, stores it with the length and descriptor in a stretch,
 * and hands libsndfile callbacks that work on that stretch. The callbacks share the descriptor's
 * own file position and translate between file offsets and positions counted from the body's
 * start.
 */
#include "streamed_wav.h"

#include <sndfile.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::uint32_t little_endian(const unsigned char* b)
{
    // The top byte is widened before its shift, since as an int a value of 128 or more would reach
    // the sign bit.
    return static_cast<std::uint32_t>(b[0] | b[1] << 8 | b[2] << 16) | static_cast<std::uint32_t>(b[3]) << 24;
}

bool read_at(int fd, std::int64_t offset, unsigned char* into, std::size_t n)
{
    // A short read counts as failure, so callers never compare bytes that were not filled in.
    return pread(fd, into, n, static_cast<off_t>(offset)) == static_cast<ssize_t>(n);
}

// Where the body of the WAV file's data chunk begins, when that chunk declares length 0; else -1.
std::int64_t unstated_data_start(int fd, std::int64_t file_size)
{
    unsigned char head[12];
    if (!read_at(fd, 0, head, sizeof head) || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        return -1;
    for (std::int64_t at = 12; at + 8 <= file_size;) {
        unsigned char chunk[8];
        if (!read_at(fd, at, chunk, sizeof chunk))
            return -1;
        const std::uint32_t size = little_endian(chunk + 4);
        if (std::memcmp(chunk, "data", 4) == 0)
            return size == 0 ? at + 8 : -1;
        // Chunk bodies are padded to an even length: a chunk of size 5 at offset 12 puts the next
        // one at 12 + 8 + 5 + 1 = 26.
        at += 8 + static_cast<std::int64_t>(size) + (size & 1);
    }
    return -1;
}

streamed_wav::stretch& part(void* user) { return *static_cast<streamed_wav::stretch*>(user); }

sf_count_t part_length(void* user) { return part(user).length; }

sf_count_t part_seek(sf_count_t offset, int whence, void* user)
{
    const streamed_wav::stretch& p = part(user);
    // The end is base plus length, not asked of the file again. With base 44, a seek to 0 from the
    // start lands on file offset 44 and returns 0.
    const off_t to = whence == SEEK_CUR ? lseek(p.fd, static_cast<off_t>(offset), SEEK_CUR)
                     : whence == SEEK_END ? lseek(p.fd, static_cast<off_t>(p.base + p.length + offset), SEEK_SET)
                                          : lseek(p.fd, static_cast<off_t>(p.base + offset), SEEK_SET);
    return to < 0 ? -1 : to - p.base;
}

// A failed read is kept, so that a dying disk is told from the end of the samples.
sf_count_t part_read(void* into, sf_count_t count, void* user)
{
    streamed_wav::stretch& p = part(user);
    ssize_t got;
    while ((got = read(p.fd, into, static_cast<std::size_t>(count))) < 0 && errno == EINTR) {
    }
    if (got < 0 && p.error == 0)
        p.error = errno;
    // The library sees a failure as the end of the data; only the stored error tells the two
    // apart.
    return got < 0 ? 0 : got;
}

sf_count_t part_tell(void* user)
{
    const streamed_wav::stretch& p = part(user);
    return lseek(p.fd, 0, SEEK_CUR) - p.base;
}

}  // namespace

std::unique_ptr<streamed_wav> streamed_wav::open(const std::string& path, SF_INFO& info)
{
    const int major = info.format & SF_FORMAT_TYPEMASK;
    if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX)
        return nullptr;
    std::unique_ptr<streamed_wav> wav(new streamed_wav);
    stretch& samples = wav->stretch_;
    samples.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (samples.fd < 0 || fstat(samples.fd, &st) != 0)
        return nullptr;
    samples.base = unstated_data_start(samples.fd, st.st_size);
    samples.length = st.st_size - samples.base;
    // A base of -1 makes the length above meaningless, so the base is tested first.
    if (samples.base < 0 || samples.length <= 0 || lseek(samples.fd, static_cast<off_t>(samples.base), SEEK_SET) < 0)
        return nullptr;
    SF_VIRTUAL_IO io{part_length, part_seek, part_read, nullptr, part_tell};
    SF_INFO raw{};
    raw.samplerate = info.samplerate;
    raw.channels = info.channels;
    // Raw data has no header to describe it, so the rate, channels and sample encoding come from
    // what the library read; only the container type is replaced.
    raw.format = SF_FORMAT_RAW | (info.format & SF_FORMAT_SUBMASK) | SF_ENDIAN_LITTLE;
    // The library keeps this pointer to the stretch, which stays valid because the object lives on
    // the heap and cannot be copied.
    wav->file_ = sf_open_virtual(&io, SFM_READ, &raw, &samples);
    if (!wav->file_)
        return nullptr;
    info.frames = raw.frames;
    return wav;
}

streamed_wav::~streamed_wav()
{
    if (stretch_.fd >= 0)
        close(stretch_.fd);
}
