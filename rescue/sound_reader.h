// Streams a sound recording of any form the sound-file library reads (WAV in
// its PCM, float, extensible, RF64 and W64 forms, FLAC, AIFF and more) as
// interleaved float frames, one block at a time, never the whole file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct sf_private_tag;
class streamed_wav;

// The sample rates read: the tones need room below half the rate, and a rate
// field far beyond them is a broken header.
constexpr std::uint32_t lowest_sound_rate = 8000;
constexpr std::uint32_t highest_sound_rate = 192000;

class sound_reader {
public:
    // Opens the file; on failure error() holds the complete message.
    explicit sound_reader(const std::string& path);
    ~sound_reader();
    sound_reader(const sound_reader&) = delete;
    sound_reader& operator=(const sound_reader&) = delete;

    bool is_open() const { return file_ != nullptr; }
    std::uint32_t sample_rate() const { return sample_rate_; }
    unsigned channels() const { return channels_; }

    // Fills frames with the next whole frames (channels() samples each, full
    // scale -1 to 1; a sample that is no number reads as silence, and none lies
    // beyond sample_limit) and returns how many; 0 at the end of the recording
    // or after a failure, which error() then describes.
    std::size_t read(std::span<float> frames);

    // "Cannot read sound file NAME: REASON", or empty while nothing failed.
    // A failed read of the file is a failure, with the system's reason.
    const std::string& error() const { return error_; }

    // A decoder error after frames had been read (a FLAC file cut short): the
    // recording ends there, and warning() says where and why.
    bool cut_short() const { return !warning_.empty(); }
    const std::string& warning() const { return warning_; }

    static constexpr float sample_limit = 4;  // 12 dB over full scale

    // The descriptor the library reads through, and the first read error met.
    struct file_io {
        int fd = -1;
        int error = 0;
    };

private:
    void fail(const char* reason);

    std::string path_;
    file_io io_;
    std::unique_ptr<streamed_wav> streamed_;
    sf_private_tag* file_ = nullptr;
    std::uint32_t sample_rate_ = 0;
    unsigned channels_ = 0;
    std::uint64_t frames_read_ = 0;
    bool integers_ = false;           // samples of 16 bits or fewer: read as such, converted here
    std::vector<short> integer_frames_;
    std::string error_;
    std::string warning_;
};

// True when path names a regular file that the sound-file library reads as a
// recording; a FIFO or a device is not opened (that alone could wait for ever).
bool is_sound_file(const std::string& path);
