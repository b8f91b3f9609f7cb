#include "record_outputs.h"

#include "cas_image.h"
#include "grab_run.h"
#include "output_files.h"
#include "run_table.h"
#include "sample_stream.h"
#include "wav_reader.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

// The texts' "%lu" for 32-bit values; 64-bit values go out through PRIu64 and
// PRId64, which are "lu" and "ld" where long is 64 bits, as on x86-64.
using ulong = unsigned long;

// Records written to the listing, by their verdict; the ok ones the rescue decoder read.
static std::uint32_t records_ok;
static std::uint32_t records_bad;
static std::uint32_t records_rescued;

std::uint8_t hold_records;
static std::vector<default_record> held;

std::vector<default_record>& held_records()
{
    return held;
}

void reset_record_outputs()
{
    records_ok = records_bad = records_rescued = 0;
    hold_records = 0;
    held.clear();
}

std::uint64_t leader_ms()
{
    return sample_tbl[0].Mark * 1000 / sample_rate;
}

// The messages show the sample position as a signed number.
static std::int64_t shown_pos()
{
    return static_cast<std::int64_t>(sample_pos);
}

static void print_entry(std::uint32_t i)
{
    const run_entry& e = sample_tbl[i];
    std::printf("ndx %lu Position %" PRIu64 " Mark %" PRIu64 ", Space %" PRIu64 ".\n", ulong{i}, e.Position, e.Mark,
                e.Space);
}

// The last entry's space run is still coming in, except at the end of the
// samples: its line is finished by the next call.
static void write_fsk_line(std::uint32_t i)
{
    const run_entry& e = sample_tbl[i];
    if (i < sample_tbl_ndx && i == 0 && !first_fsk_line) {
        output_printf(fsk_file, "%.5" PRIu64 "\n", e.Space);
    } else if (i < sample_tbl_ndx) {
        output_printf(fsk_file, "%.8" PRIu64 " %.5" PRIu64 " %.5" PRIu64 "\n", e.Position, e.Mark, e.Space);
        first_fsk_line = 0;
    } else if (period_class != 0) {
        output_printf(fsk_file, "%.8" PRIu64 " %.5" PRIu64 " ", e.Position, e.Mark);
    } else {
        output_printf(fsk_file, "%.8" PRIu64 " %.5" PRIu64 " %.5" PRIu64 "\n", e.Position, e.Mark, e.Space);
    }
}

void report_call_start()
{
    if (print_diagnostics) {
        std::printf("\nIn process_record() sample_tbl_ndx = %lu\n", ulong{sample_tbl_ndx});
        std::printf("Now cleaning up glitches.\n");
    }
}

void report_raw_dump(bool write_fsk_lines)
{
    for (std::uint32_t i = 0; i <= sample_tbl_ndx; ++i) {
        if (print_diagnostics)
            print_entry(i);
        if (write_fsk_table && write_fsk_lines)
            write_fsk_line(i);
    }
}

void report_clean_dump(std::uint32_t record_end)
{
    if (!print_diagnostics)
        return;
    std::printf("Done cleaning up glitches. %lu elements to process.\n", ulong{record_end});
    for (std::uint32_t i = 0; i <= record_end; ++i)
        print_entry(i);
}

void report_estimate(std::uint32_t bit_len)
{
    if (print_diagnostics)
        std::printf("At %.8" PRId64 " bit length = %lu, baudrate = %lu.\n", shown_pos(), ulong{bit_len},
                    ulong{sample_rate / bit_len});
}

void report_record(std::uint32_t bit_len)
{
    std::fprintf(stderr, "At %.8" PRId64 " bit length = %lu samples, baudrate = %lu baud.\n", shown_pos(),
                 ulong{bit_len}, ulong{sample_rate / bit_len});
}

void report_byte_start(std::uint32_t entry)
{
    std::printf("Offset %" PRIu64 " ndx %lu ", sample_tbl[entry].Position, ulong{entry});
}

void report_run(std::uint64_t run)
{
    std::printf(" %" PRIu64 " ", run);
}

void report_bit(bool one)
{
    std::fputs(one ? "1" : "0", stdout);
}

void report_byte_end(std::uint8_t byte, std::uint64_t run_sum)
{
    std::printf("\nByte %.2x sum %" PRIu64 ".\n", unsigned{byte}, run_sum);
}

// " %.2x" for each of the byte_count bytes in chunk_buf, from a table of
// digits: a listing line may hold thousands of them.
static const char* byte_pieces(std::uint32_t byte_count)
{
    static const char digits[] = "0123456789abcdef";
    static char pieces[3 * chunk_buf_size + 1];
    char* out = pieces;
    for (std::uint32_t i = 0; i < byte_count; ++i) {
        *out++ = ' ';
        *out++ = digits[chunk_buf[i] >> 4];
        *out++ = digits[chunk_buf[i] & 0xF];
    }
    *out = '\0';
    return pieces;
}

// The chunk and the listing line of the byte_count bytes in chunk_buf.
static void write_chunk_and_line(std::uint64_t ms, std::uint32_t byte_count, std::uint32_t checksum, bool ok)
{
    output_chunk("data", static_cast<std::uint32_t>(ms & 0xFFFF), byte_count);
    output_printf(hex_file, "%.5" PRIu64 " %lu%s %.2lx %s\n", ms, ulong{byte_count}, byte_pieces(byte_count),
                  ulong{checksum}, ok ? "ok" : "bad");
    ++(ok ? records_ok : records_bad);
}

void list_record(std::uint64_t ms, const std::vector<std::uint8_t>& bytes, bool ok, bool rescued)
{
    const auto byte_count = static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), chunk_buf_size));
    std::copy_n(bytes.begin(), byte_count, chunk_buf);
    write_chunk_and_line(ms, byte_count, record_checksum(chunk_buf, byte_count), ok);
    if (ok && rescued)
        ++records_rescued;
}

void write_record(std::uint32_t byte_count)
{
    std::uint64_t ms = leader_ms();
    std::uint32_t checksum = record_checksum(chunk_buf, byte_count);
    bool ok = byte_count > 0 && checksum == chunk_buf[byte_count - 1];
    if (hold_records)
        held.push_back({sample_tbl[0].Position + sample_tbl[0].Mark, ms,
                        std::vector<std::uint8_t>(chunk_buf, chunk_buf + byte_count)});
    else
        write_chunk_and_line(ms, byte_count, checksum, ok);

    if (print_diagnostics) {
        if (!ok)
            std::printf("\nBad checksum!\n");
        std::printf("PRWT is %" PRIu64 " milliseconds.\n", ms);
    }
}

void report_skip()
{
    std::fprintf(stderr, "At %.8" PRId64 " skipping noise or bad data.\n", shown_pos());
}

void report_leaving(std::uint32_t byte_count)
{
    if (print_diagnostics)
        std::printf("Leaving process_record() with %lu bytes processed.\n", ulong{byte_count});
}

void report_summary()
{
    std::uint32_t records = records_ok + records_bad;
    if (records == 0) {
        std::fprintf(stderr,
                     "No record found: %scheck that this is a recording of an Atari tape, loud enough and not "
                     "distorted.\n",
                     rescue_mode ? "" : "try rescue mode (/r), and ");
        return;
    }
    std::fprintf(stderr, "%lu record%s: %lu ok, %lu bad.", ulong{records}, records == 1 ? "" : "s",
                 ulong{records_ok}, ulong{records_bad});
    if (rescue_mode)
        std::fprintf(stderr, " %lu of the ok records rescued.", ulong{records_rescued});
    std::fputc('\n', stderr);
}

bool every_record_ok()
{
    return records_ok > 0 && records_bad == 0;
}
