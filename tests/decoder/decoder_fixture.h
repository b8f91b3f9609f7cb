// Puts the decoder's modules into the state of a fresh run, for tests that
// drive them in one process.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wav_writer.h"

// Run-table entries as (Position, Mark, Space).
using table_t = std::vector<std::vector<std::uint64_t>>;

class decoder_test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Reads the header of this WAV file; wav_file then stands at the first sample.
    void open_wav_bytes(const std::string& bytes);
    // Reads the header of a WAV file holding these 8-bit samples, so that the
    // rate's constants are set and wav_file stands at the first sample.
    void open_recording(std::uint32_t rate, const std::vector<std::uint8_t>& samples8);
    void open_recording16(std::uint32_t rate, const std::vector<std::int16_t>& samples16);

    // Opens the three outputs as temporary files and lets the tests read them back.
    void open_outputs();
    static std::string contents(std::FILE* file);

    // Fills the run table with (Position, Mark, Space) entries.
    static void set_table(const table_t& entries);
    static table_t table();
};

// Run-table entries for a stretch of tape at exact bit lengths: a leader of
// leader_len samples of mark, then every byte framed (start bit, eight data
// bits least significant first, stop bit), then a trailing mark of trailer_len.
table_t runs_of_tape(const std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>& records,
                     std::uint32_t trailer_len, std::uint32_t bit_len = 74);
