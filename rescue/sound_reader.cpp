/*
 * Opens a recording through libsndfile and hands it out block by block as interleaved floats. The
 * constructor settles how the file is reached, its rate, its channel count and whether its samples
 * are read as integers, and read then relies on these. The callbacks and the reader share one
 * file_io, where the first system error stays until read looks at it after each library call. A
 * null file_ marks a reader that could not open or has failed, and read gives 0 from then on.
 */
#include "sound_reader.h"

#include "streamed_wav.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A regular file is read through the library's virtual I/O over a descriptor
// of its own, so that a failed read (a dying disk) is told from the end of
// the recording or a damaged stream: the system's reason is kept here.
namespace {

sound_reader::file_io& io_of(void* user) { return *static_cast<sound_reader::file_io*>(user); }

sf_count_t file_length(void* user)
{
    struct stat st;
    return fstat(io_of(user).fd, &st) == 0 ? st.st_size : -1;
}

sf_count_t seek_file(sf_count_t offset, int whence, void* user)
{
    return lseek(io_of(user).fd, offset, whence);
}

// Loops over short reads, so a count below the one asked for means the end of the file or an
// error. Bytes got before an error are still returned; the error itself shows only in io.error.
sf_count_t read_file(void* into, sf_count_t count, void* user)
{
    sound_reader::file_io& io = io_of(user);
    sf_count_t done = 0;
    while (done < count) {
        ssize_t got = ::read(io.fd, static_cast<char*>(into) + done, static_cast<std::size_t>(count - done));
        // A signal interrupted the call before any byte came: try again, not a fault of the disk.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && io.error == 0)
            io.error = errno;
        if (got <= 0)
            break;
        done += got;
    }
    return done;
}

sf_count_t tell_file(void* user)
{
    return lseek(io_of(user).fd, 0, SEEK_CUR);
}

SF_VIRTUAL_IO file_calls{file_length, seek_file, read_file, nullptr, tell_file};

}  // namespace

sound_reader::sound_reader(const std::string& path) : path_(path)
{
    io_.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (io_.fd < 0) {
        fail(std::strerror(errno));
        return;
    }
    SF_INFO info{};
    // A FIFO cannot take the seeks of virtual I/O: the library reads it as a pipe.
    struct stat st;
    bool regular = fstat(io_.fd, &st) == 0 && S_ISREG(st.st_mode);
    // SF_FALSE leaves the descriptor ours to close, so the destructor closes it on either path.
    file_ = regular ? sf_open_virtual(&file_calls, SFM_READ, &info, &io_) : sf_open_fd(io_.fd, SFM_READ, &info, SF_FALSE);
    if (!file_) {
        fail(io_.error != 0 ? std::strerror(io_.error) : sf_strerror(nullptr));
        return;
    }
    if (info.channels < 1 || info.samplerate < 1) {
        fail("the file holds no sound");
        return;
    }
    if (info.samplerate < static_cast<int>(lowest_sound_rate) || info.samplerate > static_cast<int>(highest_sound_rate)) {
        const std::string reason = "its sample rate, " + std::to_string(info.samplerate) + " Hz, is not from " +
                                   std::to_string(lowest_sound_rate) + " to " + std::to_string(highest_sound_rate) + " Hz";
        fail(reason.c_str());
        return;
    }
    // Tried only when the library counts no frames at all.
    if (info.frames == 0 && (streamed_ = streamed_wav::open(path, info))) {
        sf_close(file_);
        file_ = streamed_->file();
    }
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    integers_ = subtype == SF_FORMAT_PCM_S8 || subtype == SF_FORMAT_PCM_U8 || subtype == SF_FORMAT_PCM_16;
    sample_rate_ = static_cast<std::uint32_t>(info.samplerate);
    channels_ = static_cast<unsigned>(info.channels);
}

sound_reader::~sound_reader()
{
    // The library reads through the descriptor, so its handle goes first.
    if (file_)
        sf_close(file_);
    if (io_.fd >= 0)
        close(io_.fd);
}

void sound_reader::fail(const char* reason)
{
    // The message is built before the close, as reason may point to text the open handle holds.
    error_ = "Cannot read sound file " + path_ + ": " + reason;
    if (file_)
        sf_close(file_);
    file_ = nullptr;
}

// Returns frames, not floats: a span of 4096 floats in stereo asks for 2048 frames.
std::size_t sound_reader::read(std::span<float> frames)
{
    if (!file_ || cut_short())
        return 0;
    sf_count_t wanted = static_cast<sf_count_t>(frames.size() / channels_);
    sf_count_t got;
    if (integers_) {
        integer_frames_.resize(frames.size());
        got = sf_readf_short(file_, integer_frames_.data(), wanted);
    } else {
        got = sf_readf_float(file_, frames.data(), wanted);
    }
    const int read_error = io_.error != 0 ? io_.error : streamed_ ? streamed_->read_error() : 0;
    // A system error ends the reading at once, and frames decoded in the same call are dropped. A
    // damaged stream, below, keeps what was decoded and leaves a warning.
    if (read_error != 0) {
        fail(std::strerror(read_error));
        return 0;
    }
    if (got < wanted && sf_error(file_) != SF_ERR_NO_ERROR) {
        // Damage before the first frame is a failure, since there is no sound to keep.
        if (frames_read_ == 0 && got <= 0) {
            fail(sf_strerror(file_));
            return 0;
        }
        std::string reason = sf_strerror(file_);
        if (reason.ends_with('.'))
            reason.pop_back();
        char at[32];
        // The time counts this call's frames too: 66150 frames at 44100 Hz give 1.500.
        const auto frames_before = frames_read_ + static_cast<std::uint64_t>(std::max<sf_count_t>(got, 0));
        std::snprintf(at, sizeof at, "%.3f", static_cast<double>(frames_before) / sample_rate_);
        warning_ = "Cannot read sound file " + path_ + " past " + at + " s: " + reason + "; the recording ends there.";
    }
    if (got <= 0)
        return 0;
    frames_read_ += static_cast<std::uint64_t>(got);
    const std::size_t samples = static_cast<std::size_t>(got) * channels_;
    if (integers_) {
        // As the library scales them: exact, and within full scale.
        for (std::size_t i = 0; i < samples; ++i)
            frames[i] = static_cast<float>(integer_frames_[i]) * (1.0f / 32768);
        return static_cast<std::size_t>(got);
    }
    // A NaN or an infinity would stay in the running sums of every filter after it.
    for (float& s : frames.first(samples))
        s = std::isfinite(s) ? std::clamp(s, -sample_limit, sample_limit) : 0.0f;
    return static_cast<std::size_t>(got);
}

bool is_sound_file(const std::string& path)
{
    struct stat st;
    // The file type is checked first because opening a FIFO without a writer would block.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && sound_reader(path).is_open();
}
