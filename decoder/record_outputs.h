// What a call of the record decoder reports: the data chunk, the hex listing
// line, the FSK table lines, the progress messages and the diagnostics.
#pragma once

#include "record_checksum.h"
#include "rescue_merge.h"

#include <cstdint>
#include <vector>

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
// The data chunk, the listing line and the checksum report of a decoded record;
// while hold_records is set the record is kept in held_records instead of written.
void write_record(std::uint32_t byte_count);

// Rescue mode holds the default decode's records for the merge with the rescued ones.
extern std::uint8_t hold_records;
std::vector<default_record>& held_records();

// One record's data chunk and listing line with the verdict given (rescue
// mode's rule); rescued counts an ok one among the rescued records.
void list_record(std::uint64_t leader_ms, const std::vector<std::uint8_t>& bytes, bool ok, bool rescued);
void report_skip();
void report_leaving(std::uint32_t byte_count);

// After the run, on standard error: how many records, how many ok and how
// many bad by their listing lines, and in rescue mode how many of the ok ones
// were rescued; or that none was found, with advice.
void report_summary();
// At least one record, and every one ok.
bool every_record_ok();

void reset_record_outputs();
