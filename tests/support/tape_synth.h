// Renders records as the sound of a cassette tape through the product's tape
// renderer, then damages it as a test asks and writes it as a recording:
// phase-continuous FSK at 600 baud, mark 5327 Hz for 1 bits and the leader,
// space 3995 Hz for 0 bits, each byte framed as a start bit 0, eight data bits
// least significant first and a stop bit 1, every record after a leader of mark tone.
#pragma once

#include "record_checksum.h"
#include "tape_damage.h"
#include "tape_renderer.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>


struct tape_options {
    std::uint32_t rate = 44100;   // 8000 to 192000 Hz
    std::uint16_t bits = 16;      // 8 (unsigned), 16 or 24 (signed) PCM, or 32: IEEE float
    double amplitude = 0.8;       // peak of the tone, a fraction of full scale
    double noise = 0;             // peak of uniform white noise added, a fraction of full scale
    std::uint32_t seed = 1;       // of the noise (std::mt19937): equal seeds, equal files
    double speed = 1.0;           // 0.96: the tape runs 4% slow, tones and baud rate times 0.96
    std::uint32_t trailer_ms = 250;  // mark tone after the last record, so its last stop bit ends

    // How the tape moves and what the recorder makes of it (the renderer's own terms).
    waveform wave = waveform::sine;
    double mark_scale = 1;        // tones and bit rate off nominal, each by its own factor
    double space_scale = 1;
    double baud_scale = 1;
    speed_wobble wow;
    speed_wobble flutter;
    tape_damage damage;

    // The file.
    unsigned channels = 1;        // 2: a stereo recording, each channel with noise of its own
    double second_channel_delay_us = 0;  // the second channel comes this late (a head askew)
    bool extensible = false;      // WAVE_FORMAT_EXTENSIBLE
};

struct tape_record {
    std::uint32_t leader_ms = 0;  // at nominal speed; a slow tape stretches it like everything else
    std::vector<std::uint8_t> bytes;
    std::uint32_t baud = 0;       // a bit rate of its own, set by a baud chunk before it; 0 keeps the one in force
};

// Why the options cannot be rendered, or nullptr when they can.
const char* tape_options_error(const tape_options& options);

// 0x55 0x55, control (0xFC full, 0xFA partial, 0xFE end of file), 128 data bytes
// (shorter data padded with zeros), checksum: 132 bytes.
std::vector<std::uint8_t> standard_record(std::uint8_t control, const std::vector<std::uint8_t>& data);

// count standard records of pseudo-random data drawn from seed, leaders of 250 ms,
// all full records but the last, an end-of-file record.
std::vector<tape_record> generated_records(std::uint32_t count, std::uint32_t seed);

// The data chunks of a cassette image, their aux as the leader, each with the
// rate of a baud chunk since the record before it.
// Throws std::runtime_error when the image cannot be read or a data chunk
// does not fit the chunk buffer.
std::vector<tape_record> records_of_image(const std::string& cas_path);

// The tape as a whole WAV file in memory, or streamed to a file in constant
// memory; both give the same bytes. Mono 8 and 16-bit PCM come from the
// canonical writer; the other forms only as files, through libsndfile. Throws
// std::invalid_argument for options that tape_options_error refuses (and for
// a form render_tape_wav does not build), std::runtime_error when the file fails.
// The samples of each channel, damaged but not yet quantised (nor clamped).
std::vector<std::vector<double>> render_tape_samples(const std::vector<tape_record>& records,
                                                     const tape_options& options,
                                                     std::vector<rendered_record>* timeline = nullptr);
std::string render_tape_wav(const std::vector<tape_record>& records, const tape_options& options,
                            std::vector<rendered_record>* timeline = nullptr);
void write_tape_wav(const std::string& path, const std::vector<tape_record>& records,
                    const tape_options& options, std::vector<rendered_record>* timeline = nullptr);
