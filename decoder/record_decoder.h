// The record decoder: cleans the glitches out of the run table, finds the
// record's end at the next leader, estimates the bit length and decodes the
// record's bytes into chunk_buf, or folds a record too short into the leader.
#pragma once

#include <cstdint>

void process_record();

// The steps of one call, for the tests.
std::uint32_t clean_up_glitches();
std::uint32_t estimate_bit_len(std::uint32_t record_end);
std::uint32_t decode_bytes(std::uint32_t record_end, std::uint32_t bit_len);
