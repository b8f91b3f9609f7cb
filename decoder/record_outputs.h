// What a call of the record decoder reports: the data chunk, the hex listing
// line, the FSK table lines, the progress messages and the diagnostics.
#pragma once

#include "decoded_record.h"

#include <cstdint>

// Leader before the record, in milliseconds: Mark of entry 0 at the sample rate.
std::uint64_t leader_ms();

void report_call_start();
void report_raw_dump(bool write_fsk_lines);
void report_clean_dump(std::uint32_t record_end);
void report_estimate(std::uint32_t bit_len);
void report_record(std::uint32_t bit_len);
// The byte diagnostics print whenever they are called: the record decoder
// asks for them only with diagnostics on, deciding once per record.
void report_byte_start(std::uint32_t entry);
void report_run(std::uint64_t run);
void report_bit(bool one);
void report_byte_end(std::uint8_t byte, std::uint64_t run_sum);
// The decoded record (the byte_count bytes in chunk_buf, read at bit_len
// samples a bit, its last stop bit ending at sample end) handed to the run's
// sink, then the checksum report.
void write_record(std::uint32_t byte_count, std::uint32_t bit_len, std::uint64_t end);
void report_skip();
void report_leaving(std::uint32_t byte_count);

// One record's data chunk and listing line, with the verdict given.
void list_record(const decoded_record& record, bool ok);
// The sink of default mode: each record listed as it comes, ok when its checksum holds.
record_sink& listed_at_once();

// Listing lines written so far, by their verdict.
std::uint32_t records_listed_ok();
std::uint32_t records_listed_bad();

void reset_record_outputs();
