// Test recordings in the forms the canonical writer does not make: 24-bit
// PCM, 32-bit float, WAVE_FORMAT_EXTENSIBLE, several channels; through libsndfile.
#pragma once

#include <cstdint>
#include <span>
#include <string>

struct sound_file_format {
    std::uint32_t rate;
    unsigned channels;
    std::uint16_t bits;  // 8, 16 or 24 for PCM, 32 for IEEE float
    bool extensible;     // WAVE_FORMAT_EXTENSIBLE in place of the plain format tag
};

// Why libsndfile would refuse the format, or nullptr.
const char* sound_file_format_error(const sound_file_format& format);

// A mono recording of these samples as they are (unclamped: NaN, infinities
// and all) in any form libsndfile writes (SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
// ...); throws std::runtime_error when it cannot be written.
void write_mono_sound(const std::string& path, int libsndfile_format, std::uint32_t rate, std::span<const float> samples);

class sound_file_writer {
public:
    // Throws std::runtime_error when the file cannot be created.
    sound_file_writer(const std::string& path, const sound_file_format& format);
    ~sound_file_writer();
    sound_file_writer(const sound_file_writer&) = delete;
    sound_file_writer& operator=(const sound_file_writer&) = delete;

    // Interleaved frames, each sample from -1 to 1 (clamped); throws on failure.
    void write(std::span<const double> interleaved);
    // Finishes the header; throws on failure.
    void close();

private:
    void* file_;  // SNDFILE, kept out of the header
    std::string path_;
};
