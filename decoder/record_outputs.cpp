#include "record_outputs.h"

#include "cas_image.h"
#include "output_files.h"
#include "record_checksum.h"
#include "record_verdict.h"
#include "run_state.h"
#include "sample_stream.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <span>

// The texts' "%lu" for 32-bit values; 64-bit values go out through PRIu64 and
// PRId64, which are "lu" and "ld" where long is 64 bits, as on x86-64.
using ulong = unsigned long;

// Records written to the listing, by their verdict.
static std::uint32_t records_ok;
static std::uint32_t records_bad;

void reset_record_outputs()
{
    records_ok = records_bad = 0;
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
    if (!print_diagnostics && !(write_fsk_table && write_fsk_lines))
        return;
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
    if (!quiet)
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

void list_record(const decoded_record& record, bool ok)
{
    const auto byte_count = static_cast<std::uint32_t>(std::min<std::size_t>(record.bytes.size(), chunk_buf_size));
    std::copy_n(record.bytes.begin(), byte_count, chunk_buf);
    output_chunk("data", static_cast<std::uint32_t>(record.leader_ms & 0xFFFF), byte_count);
    output_printf(hex_file, "%.5" PRIu64 " %lu%s %.2lx %s\n", record.leader_ms, ulong{byte_count},
                  byte_pieces(byte_count), ulong{record_checksum(chunk_buf, byte_count)}, ok ? "ok" : "bad");
    ++(ok ? records_ok : records_bad);
}

namespace {

class listing_sink final : public record_sink {
public:
    void take(decoded_record record) override { list_record(record, checksum_holds(record.bytes)); }
};

}  // namespace

record_sink& listed_at_once()
{
    static listing_sink sink;
    return sink;
}

void write_record(std::uint32_t byte_count, std::uint32_t bit_len, std::uint64_t end)
{
    const std::span<const std::uint8_t> bytes(chunk_buf, byte_count);
    const bool ok = checksum_holds(bytes);
    decoded_record record;
    // The entries cover the recording without gaps, but for entry 0 after a
    // fold: its Mark then holds skipped runs as well, its Position stays where
    // its own mark run begins.
    record.leader_start = sample_tbl[0].Position;
    record.first_start_bit = sample_tbl[1].Position - sample_tbl[0].Space;
    record.end = end;
    record.leader_ms = leader_ms();
    record.bit_rate = sample_rate / bit_len;
    record.bytes.assign(bytes.begin(), bytes.end());
    decoded_records->take(std::move(record));

    if (print_diagnostics) {
        if (!ok)
            std::printf("\nBad checksum!\n");
        std::printf("PRWT is %" PRIu64 " milliseconds.\n", leader_ms());
    }
}

void report_skip()
{
    if (!quiet)
        std::fprintf(stderr, "At %.8" PRId64 " skipping noise or bad data.\n", shown_pos());
}

void report_leaving(std::uint32_t byte_count)
{
    if (print_diagnostics)
        std::printf("Leaving process_record() with %lu bytes processed.\n", ulong{byte_count});
}


std::uint32_t records_listed_ok()
{
    return records_ok;
}

std::uint32_t records_listed_bad()
{
    return records_bad;
}
