// Canonical RIFF WAVE writer for mono PCM test recordings: the 44-byte header
// and the samples, built in memory or streamed to a file of any size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

constexpr std::uint32_t wav_header_size = 44;

// The 44 header bytes of a mono PCM file ("RIFF", "WAVE", a 16-byte "fmt "
// chunk, "data") whose data chunk holds data_length bytes. Bits are 8
// (unsigned samples) or 16 (signed, little-endian).
std::string wav_header(std::uint32_t rate, std::uint16_t bits, std::uint32_t data_length);

// A whole file: header, samples and, after an odd number of sample bytes,
// the fill byte that keeps RIFF chunks at even offsets.
std::string wav_bytes(std::uint32_t rate, std::uint16_t bits, std::string_view samples);

// A file written piece by piece: the header goes out with zero lengths and is
// rewritten with the real ones on close, so memory stays constant.
struct wav_stream {
    std::FILE* file = nullptr;
    std::uint32_t rate = 0;
    std::uint16_t bits = 0;
    std::uint64_t data_length = 0;
};

// Each throws std::runtime_error (closing the file) when it cannot be opened
// or written, or when the samples outgrow the 32-bit length fields.
// The finished file equals wav_bytes of the same samples.
wav_stream wav_stream_open(const std::string& path, std::uint32_t rate, std::uint16_t bits);
void wav_stream_write(wav_stream& wav, std::string_view samples);
void wav_stream_close(wav_stream& wav);
