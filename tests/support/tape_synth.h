// Renders records as the sound of a cassette tape: phase-continuous FSK at
// 600 baud, mark 5327 Hz for 1 bits and the leader, space 3995 Hz for 0 bits,
// each byte framed as a start bit 0, eight data bits least significant first
// and a stop bit 1, every record after a leader of mark tone.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

constexpr double mark_hz = 5327;
constexpr double space_hz = 3995;
constexpr std::uint32_t tape_baud = 600;

struct tape_options {
    std::uint32_t rate = 44100;   // 44100 or 22050 Hz
    std::uint16_t bits = 16;      // 8 (unsigned) or 16 (signed)
    double amplitude = 0.8;       // peak of the tone, a fraction of full scale
    double noise = 0;             // peak of uniform white noise added, a fraction of full scale
    std::uint32_t seed = 1;       // of the noise (std::mt19937): equal seeds, equal files
    double speed = 1.0;           // 0.96: the tape runs 4% slow, tones and baud rate times 0.96
    std::uint32_t trailer_ms = 250;  // mark tone after the last record, so its last stop bit ends
};

struct tape_record {
    std::uint32_t leader_ms = 0;  // at nominal speed; a slow tape stretches it like everything else
    std::vector<std::uint8_t> bytes;
};

// Where a record landed in the samples.
struct rendered_record {
    std::uint64_t start_sample;  // first sample of its first start bit
    // Samples of unbroken mark tone just before start_sample: its leader plus the
    // stop bit and trailing 1 bits of the previous record, which sound the same.
    std::uint64_t mark_before;
};

// Why the options cannot be rendered, or nullptr when they can.
const char* tape_options_error(const tape_options& options);

// Sum with end-around carry, as the record's last byte carries it.
std::uint8_t tape_checksum(std::span<const std::uint8_t> bytes);

// 0x55 0x55, control (0xFC full, 0xFA partial, 0xFE end of file), 128 data bytes
// (shorter data padded with zeros), checksum: 132 bytes.
std::vector<std::uint8_t> standard_record(std::uint8_t control, const std::vector<std::uint8_t>& data);

// count standard records of pseudo-random data drawn from seed, leaders of 250 ms,
// all full records but the last, an end-of-file record.
std::vector<tape_record> generated_records(std::uint32_t count, std::uint32_t seed);

// The data chunks of a cassette image, their aux as the leader.
// Throws std::runtime_error when the image cannot be read or a data chunk
// does not fit the chunk buffer.
std::vector<tape_record> records_of_image(const std::string& cas_path);

// The tape as a whole WAV file in memory, or streamed to a file in constant
// memory; both give the same bytes. Throws std::invalid_argument for options
// that tape_options_error refuses, std::runtime_error when the file fails.
std::string render_tape_wav(const std::vector<tape_record>& records, const tape_options& options,
                            std::vector<rendered_record>* timeline = nullptr);
void write_tape_wav(const std::string& path, const std::vector<tape_record>& records,
                    const tape_options& options, std::vector<rendered_record>* timeline = nullptr);
