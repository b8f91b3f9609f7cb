/*
 * Writes recordings through libsndfile, either mono floats in one call or interleaved doubles in
 * blocks through an object that is opened, written and then closed. Both the format check and the
 * object build their SF_INFO in info_of, so what is checked is what gets opened. Failures to open
 * or write become exceptions carrying the path.
 */
#include "sound_file_writer.h"

#include <sndfile.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace {

// Returns 0 for a width it does not know, which sound_file_format_error takes as the sign of a bad
// width.
int subformat_of(std::uint16_t bits)
{
    switch (bits) {
    case 8:
        return SF_FORMAT_PCM_U8;
    case 16:
        return SF_FORMAT_PCM_16;
    case 24:
        return SF_FORMAT_PCM_24;
    case 32:
        return SF_FORMAT_FLOAT;
    }
    return 0;
}

SF_INFO info_of(const sound_file_format& format)
{
    SF_INFO info{};
    info.samplerate = static_cast<int>(format.rate);
    info.channels = static_cast<int>(format.channels);
    info.format = (format.extensible ? SF_FORMAT_WAVEX : SF_FORMAT_WAV) | subformat_of(format.bits);
    return info;
}

}  // namespace

const char* sound_file_format_error(const sound_file_format& format)
{
    if (subformat_of(format.bits) == 0)
        return "the sample width must be 8, 16 or 24 bits, or 32 for float";
    if (format.channels < 1 || format.channels > 2)
        return "the recording must have 1 or 2 channels";
    SF_INFO info = info_of(format);
    return sf_format_check(&info) ? nullptr : "libsndfile cannot write this format";
}

void write_mono_sound(const std::string& path, int libsndfile_format, std::uint32_t rate, std::span<const float> samples)
{
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = 1;
    info.format = libsndfile_format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file)
        throw std::runtime_error("cannot create " + path + ": " + sf_strerror(nullptr));
    const auto count = static_cast<sf_count_t>(samples.size());
    const bool written = sf_write_float(file, samples.data(), count) == count;
    // sf_close comes first in the condition, so the handle is released even when the write fell
    // short.
    if (sf_close(file) != 0 || !written)
        throw std::runtime_error("cannot write " + path);
}

sound_file_writer::sound_file_writer(const std::string& path, const sound_file_format& format) : path_(path)
{
    SF_INFO info = info_of(format);
    file_ = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file_)
        throw std::runtime_error("cannot create " + path + ": " + sf_strerror(nullptr));
}

sound_file_writer::~sound_file_writer()
{
    // Closes a file that close() has not; an error at this point goes unreported.
    if (file_)
        sf_close(static_cast<SNDFILE*>(file_));
}

void sound_file_writer::write(std::span<const double> interleaved)
{
    std::vector<double> clamped(interleaved.begin(), interleaved.end());
    for (double& s : clamped)
        s = std::clamp(s, -1.0, 1.0);
    SNDFILE* file = static_cast<SNDFILE*>(file_);
    // Counts single samples, not frames: 100 stereo frames are 200, and the size must be a
    // multiple of the channel count.
    if (sf_write_double(file, clamped.data(), static_cast<sf_count_t>(clamped.size())) !=
        static_cast<sf_count_t>(clamped.size()))
        throw std::runtime_error("cannot write " + path_ + ": " + sf_strerror(file));
}

void sound_file_writer::close()
{
    int error = sf_close(static_cast<SNDFILE*>(file_));
    // Cleared before the throw, so the destructor does not close the same handle again.
    file_ = nullptr;
    if (error != 0)
        throw std::runtime_error("cannot write " + path_ + ": " + sf_error_number(error));
}
