#include "sound_reader.h"

#include "streamed_wav.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

sound_reader::sound_reader(const std::string& path) : path_(path)
{
    SF_INFO info{};
    file_ = sf_open(path.c_str(), SFM_READ, &info);
    if (!file_) {
        fail(sf_strerror(nullptr));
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
    if (info.frames == 0 && (streamed_ = streamed_wav::open(path, info))) {
        sf_close(file_);
        file_ = streamed_->file();
    }
    sample_rate_ = static_cast<std::uint32_t>(info.samplerate);
    channels_ = static_cast<unsigned>(info.channels);
}

sound_reader::~sound_reader()
{
    if (file_)
        sf_close(file_);
}

void sound_reader::fail(const char* reason)
{
    error_ = "Cannot read sound file " + path_ + ": " + reason;
    if (file_)
        sf_close(file_);
    file_ = nullptr;
}

std::size_t sound_reader::read(std::span<float> frames)
{
    if (!file_ || cut_short())
        return 0;
    sf_count_t wanted = static_cast<sf_count_t>(frames.size() / channels_);
    sf_count_t got = sf_readf_float(file_, frames.data(), wanted);
    if (got < wanted && sf_error(file_) != SF_ERR_NO_ERROR) {
        if (frames_read_ == 0 && got <= 0) {
            fail(sf_strerror(file_));
            return 0;
        }
        std::string reason = sf_strerror(file_);
        if (reason.ends_with('.'))
            reason.pop_back();
        char at[32];
        const auto frames_before = frames_read_ + static_cast<std::uint64_t>(std::max<sf_count_t>(got, 0));
        std::snprintf(at, sizeof at, "%.3f", static_cast<double>(frames_before) / sample_rate_);
        warning_ = "Cannot read sound file " + path_ + " past " + at + " s: " + reason + "; the recording ends there.";
    }
    if (got <= 0)
        return 0;
    frames_read_ += static_cast<std::uint64_t>(got);
    // A NaN or an infinity would stay in the running sums of every filter after it.
    for (float& s : frames.first(static_cast<std::size_t>(got) * channels_))
        s = std::isfinite(s) ? std::clamp(s, -sample_limit, sample_limit) : 0.0f;
    return static_cast<std::size_t>(got);
}
