// A WAV file written by a recorder that streamed it before its length was
// known declares a data chunk of length 0, which the sound-file library takes
// for no samples at all: its samples are read as raw frames from where that
// chunk's body begins to the end of the file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct sf_private_tag;
struct SF_INFO;

class streamed_wav {
public:
    // When path is a WAV file whose data chunk declares length 0 and holds
    // something after its header: its samples opened in the sample format
    // the header gives (info, as the library read it, gets their frame count).
    static std::unique_ptr<streamed_wav> open(const std::string& path, SF_INFO& info);
    ~streamed_wav();
    streamed_wav(const streamed_wav&) = delete;
    streamed_wav& operator=(const streamed_wav&) = delete;

    // The samples; the caller closes it before this object goes.
    sf_private_tag* file() const { return file_; }
    // The system's reason for the first failed read of the samples, or 0.
    int read_error() const { return stretch_.error; }

    // Where the samples lie in the file, which the library reads through.
    struct stretch {
        int fd = -1;
        std::int64_t base = 0;
        std::int64_t length = 0;
        int error = 0;
    };

private:
    streamed_wav() = default;
    stretch stretch_;
    sf_private_tag* file_ = nullptr;
};
