/*
 * Keeps decoded records in an unlinked temporary file and gives them back in the order they came.
 * The first take() creates the file, so a decode without records needs none. rewind() turns the
 * stream from writing to reading, and next() then yields one record a call until the end. The
 * first failure closes the file and leaves its message in error_; from then on take() drops
 * records and next() has none to give.
 */
#include "record_spool.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace {

// The folder for temporary files: TMPDIR as the user set it, else /tmp.
std::string temporary_folder()
{
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

// A file without a name in that folder: gone with the process however it ends.
std::FILE* unnamed_temporary()
{
    std::string path = temporary_folder() + "/tapegrab-XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0)
        return nullptr;
    unlink(path.c_str());
    std::FILE* file = fdopen(fd, "w+b");
    if (file == nullptr) {
        // close() may change errno, and fail() still needs the reason fdopen() gave.
        const int error = errno;
        close(fd);
        errno = error;
    }
    return file;
}

// Writes the value's bytes as they lie in memory, which suits only types without pointers. The
// same process reads them back, so layout and byte order agree.
template <typename T>
bool put(std::FILE* file, const T& value)
{
    return std::fwrite(&value, sizeof value, 1, file) == 1;
}

template <typename T>
bool get(std::FILE* file, T& value)
{
    return std::fread(&value, sizeof value, 1, file) == 1;
}

}  // namespace

void record_spool::fail()
{
    // The first message stays, since later failures only follow from it. A file that ends too
    // early sets no errno, so zero is reported as EIO.
    if (error_.empty())
        error_ = "Cannot keep the default decoder's records in a temporary file in " + temporary_folder() + ": " +
                 std::strerror(errno != 0 ? errno : EIO);
    file_.reset();
}

void record_spool::take(decoded_record record)
{
    if (!error_.empty())
        return;
    if (!file_) {
        errno = 0;
        file_.reset(unnamed_temporary());
        if (!file_)
            return fail();
    }
    furthest_start_ = std::max(furthest_start_, record.first_start_bit);
    // furthest_start_ is raised first, so the difference cannot go below zero. With the furthest
    // start at 1000, a record starting at 900 with its leader from 700 gives a reach of 300.
    reach_back_ = std::max(reach_back_, furthest_start_ - std::min(record.leader_start, record.first_start_bit));
    std::FILE* f = file_.get();
    const std::uint64_t size = record.bytes.size();
    errno = 0;
    // next() reads the fields in this same order; a change here must be made there too. The byte
    // count goes before the bytes so that the reader can size its buffer.
    const bool written = put(f, record.leader_start) && put(f, record.first_start_bit) && put(f, record.end) &&
                         put(f, record.leader_ms) && put(f, record.bit_rate) && put(f, record.reader) &&
                         put(f, record.doubt) && put(f, record.sounds_like_tape) && put(f, record.bits_mended) &&
                         put(f, size) && (size == 0 || std::fwrite(record.bytes.data(), 1, record.bytes.size(), f) == size);
    if (!written)
        fail();
}

bool record_spool::rewind()
{
    errno = 0;
    // The seek is also what C requires between writing and reading one stream. It flushes buffered
    // records, so a full disk may show only here.
    if (file_ && std::fseek(file_.get(), 0, SEEK_SET) != 0)
        fail();
    return error_.empty();
}

std::optional<decoded_record> record_spool::next()
{
    if (!file_)
        return std::nullopt;
    std::FILE* f = file_.get();
    decoded_record record;
    std::uint64_t size = 0;
    errno = 0;
    // The file ending at a record's first field is the normal end, while ending in a later field
    // is a failure.
    if (!get(f, record.leader_start)) {
        if (std::ferror(f))
            fail();
        return std::nullopt;
    }
    const bool read = get(f, record.first_start_bit) && get(f, record.end) && get(f, record.leader_ms) &&
                      get(f, record.bit_rate) && get(f, record.reader) && get(f, record.doubt) &&
                      get(f, record.sounds_like_tape) && get(f, record.bits_mended) && get(f, size);
    if (read)
        record.bytes.resize(static_cast<std::size_t>(size));
    if (!read || (size > 0 && std::fread(record.bytes.data(), 1, record.bytes.size(), f) != size)) {
        fail();
        return std::nullopt;
    }
    return record;
}
