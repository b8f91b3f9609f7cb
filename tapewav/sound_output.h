// Where tapewav's samples go: a sound file in the form its extension names,
// written through libsndfile to a temporary file beside it and put in place
// only when complete (the shared output commit); or, for "-", a WAV stream on
// standard output, with the sizes of a stream of unknown length, made true at
// the end when standard output is a regular file (RF64's past 4 GiB, where a
// WAV header cannot state them). Every failure prints a
// message naming the output and ends the program with exit code 255, leaving
// no temporary file.
#pragma once

#include "output_commit.h"

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

class sound_output {
public:
    // Checks the form before anything is created: exit code 2 for an
    // extension that names no form libsndfile writes at this width.
    sound_output(const std::string& name, std::uint32_t rate, std::uint16_t bits);
    ~sound_output();
    sound_output(const sound_output&) = delete;
    sound_output& operator=(const sound_output&) = delete;

    // Creates the temporary file, or starts the stream, for a recording of
    // this many samples: a WAV file that would pass 4 GiB is written as RF64,
    // and a line says so.
    void open(std::uint64_t samples);
    // Samples from -1 to 1 (clamped), quantised as 8 or 16-bit PCM.
    void write(std::span<const double> samples);
    // Completes the file and renames it into place, or ends the stream.
    void commit();

    const std::string& name() const { return name_; }
    bool to_standard_output() const { return name_ == "-"; }

private:
    void write_stream(const void* bytes, std::size_t length);
    [[noreturn]] void fail_stream(const char* reason);
    [[noreturn]] void fail_file_write(const char* library_reason);

    std::string name_;
    std::uint32_t rate_;
    std::uint16_t bits_;
    int format_ = 0;          // libsndfile's, for a file
    output_commit commit_{".tapewav-"};
    std::FILE* stream_ = nullptr;  // the temporary file
    void* file_ = nullptr;         // SNDFILE writing it, kept out of the header
    std::vector<short> values_;
    std::vector<std::uint8_t> bytes_;
    // The stream: whether its header can be rewritten at the end, where it
    // lies, whether it is RF64's (a file past 4 GiB) and how long it is.
    bool stream_seekable_ = false;
    long long stream_start_ = 0;
    bool stream_rf64_ = false;
    std::size_t stream_header_size_ = 0;
    std::uint64_t data_length_ = 0;
};
