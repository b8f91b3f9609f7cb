#include "sound_reader.h"

#include <sndfile.h>
#include <sys/stat.h>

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
    if (!file_)
        return 0;
    sf_count_t wanted = static_cast<sf_count_t>(frames.size() / channels_);
    sf_count_t got = sf_readf_float(file_, frames.data(), wanted);
    if (got < wanted && sf_error(file_) != SF_ERR_NO_ERROR) {
        fail(sf_strerror(file_));
        return 0;
    }
    return static_cast<std::size_t>(got);
}

bool is_sound_file(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && sound_reader(path).is_open();
}
