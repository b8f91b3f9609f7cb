// The bodies of the fuzz targets. The libFuzzer entry runs them on generated
// inputs; the test suite replays the kept seeds and regression inputs through
// them. Each resets the modules it drives, and returns nullptr when every
// invariant it checks held, otherwise a description of the one that broke.
#pragma once

#include <cstddef>
#include <cstdint>

// Byte 0 of the input chooses how the rest becomes a recording (see
// wav_mode), read_wav_header() reads it, and on success decode_samples() runs
// with diagnostics and the FSK table on. Checks that a header built here is
// accepted and that every record of the image has its line in the listing.
const char* fuzz_wav_decode(const std::uint8_t* data, std::size_t size);

// Reads the input as a cassette image with read_chunk() until it ends. Checks
// each status, header, payload and stream position against the bytes, and
// that write_chunk() writes every chunk read back as it was.
const char* fuzz_cas_read(const std::uint8_t* data, std::size_t size);

// Splits the input at NUL bytes into tapegrab's arguments and scans them with
// scan_arguments(). A plain argument is first kept inside the working
// directory (no leading "/", no ".."), so run this in a scratch directory:
// the scan then opens files there, read-only. Checks the outcome, the plain
// count and the switches against the arguments.
const char* fuzz_command_line(const std::uint8_t* data, std::size_t size);

// The flags of byte 0 for fuzz_wav_decode.
namespace wav_mode {
constexpr std::uint8_t sixteen_bits = 0x01;     // header for 16-bit samples, else 8-bit
constexpr std::uint8_t half_rate = 0x02;        // header for 22050 Hz, else 44100 Hz
constexpr std::uint8_t raw_file = 0x04;         // no header: the rest is the whole file
constexpr std::uint8_t length_unstated = 0x08;  // the data chunk declares length 0
constexpr std::uint8_t looped = 0x10;           // the rest repeated to loop_size sample bytes
constexpr std::size_t loop_size = 65536;
}  // namespace wav_mode
