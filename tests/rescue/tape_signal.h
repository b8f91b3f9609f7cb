// Tapes for the rescue decoder's tests, rendered by the tape synthesiser with
// whatever damage a case asks for: as float samples for one demodulator, or
// as a recording on disk for the whole decode.
#pragma once

#include "rescue_decoder.h"
#include "tape_synth.h"

#include <cstdint>
#include <string>
#include <vector>

struct tape_signal {
    std::uint32_t rate = 44100;
    std::vector<float> samples;  // the first channel
    std::vector<rendered_record> timeline;
};

tape_signal render_signal(const std::vector<tape_record>& records, const tape_options& options);

// The whole signal through one demodulator, in blocks of block samples.
std::vector<rescued_record> demodulate(const tape_signal& signal, std::size_t block = 4096);

// The recording at path through the whole rescue decode; a read failure fails the test.
std::vector<rescued_record> rescue_file(const std::string& path);
