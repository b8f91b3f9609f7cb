#include "record_decoder.h"

#include "cas_image.h"
#include "record_outputs.h"
#include "run_state.h"
#include "sample_stream.h"

#include <cstring>

// Drops the table's first count entries, the others staying where they are
// unless the room ends too soon after them.
static void drop_first_entries(std::uint32_t count)
{
    const auto at = static_cast<std::size_t>(sample_tbl - run_room);
    if (at + count + sample_tbl_size > sample_tbl_room) {
        std::memmove(run_room, sample_tbl + count, (sample_tbl_ndx + 1 - count) * sizeof(run_entry));
        sample_tbl = run_room;
    } else {
        sample_tbl += count;
    }
    sample_tbl_ndx -= count;
}

// The clean-up as specified, entry i examined with entry i + 1 and a removed
// entry's followers moved down at once; here the followers move down only as the
// clean-up reaches them, each one once: entry i + 1 is read at r, which runs
// ahead of i by the entries removed so far. At the end the entries left after
// it close up to the ones cleaned: the fewer of the two move, the cleaned ones
// up by dropping the gap before them.
std::uint32_t clean_up_glitches()
{
    const std::uint32_t last = sample_tbl_ndx;
    std::uint32_t i = 0;
    std::uint32_t r = 1;
    for (; r <= last; ++r) {
        run_entry& entry = sample_tbl[i];
        const run_entry& next = sample_tbl[r];
        if (i > 0 && entry.Mark > leader_min_len)
            break;
        if (next.Mark < glitch_len) {
            entry.Space += next.Mark + next.Space;
        } else if (entry.Space < glitch_len) {
            entry.Mark += entry.Space + next.Mark;
            entry.Space = next.Space;
        } else {
            sample_tbl[++i] = next;
        }
    }
    const std::uint32_t kept_after = last + 1 - r;
    const std::uint32_t gap = r - (i + 1);
    if (kept_after == 0 || gap == 0) {
        sample_tbl_ndx = i + kept_after;
    } else if (kept_after < i + 1) {
        std::memmove(&sample_tbl[i + 1], &sample_tbl[r], kept_after * sizeof(run_entry));
        sample_tbl_ndx = i + kept_after;
    } else {
        std::memmove(&sample_tbl[gap], &sample_tbl[0], (i + 1) * sizeof(run_entry));
        drop_first_entries(gap);
    }
    return i;
}

static bool bit_len_plausible(std::uint64_t len)
{
    return nominal_bit_len * 70 / 100 < len && len < nominal_bit_len * 120 / 100;
}

std::uint32_t estimate_bit_len(std::uint32_t record_end)
{
    if (record_end < 5)
        return 1;
    if (record_end < 10)
        return nominal_bit_len;
    // The record opens with two 0x55 bytes: twenty runs of one bit each.
    std::uint64_t sum = sample_tbl[0].Space + sample_tbl[10].Mark;
    for (std::uint32_t k = 1; k <= 9; ++k)
        sum += sample_tbl[k].Mark + sample_tbl[k].Space;
    std::uint64_t average = sum / 20;
    return bit_len_plausible(average) ? static_cast<std::uint32_t>(average) : nominal_bit_len;
}

namespace {

struct byte_frame {
    std::uint8_t byte = 0;
    std::uint32_t bits = 0;     // start bit included
    std::uint64_t run_sum = 0;  // for the byte diagnostic
};

// Where the last bit taken so far ends, in samples: the record's end.
std::uint64_t bits_end;

// Cuts one run, which begins at sample start, into bits and shifts its data
// bits into the byte: a space run gives 0 bits after the start bit, a mark
// run 1 bits up to the stop bit.
template <bool diagnostics>
void take_run(byte_frame& frame, std::uint64_t start, std::uint64_t run, bool mark, std::uint32_t bit_len,
              std::uint32_t bit_threshold)
{
    if constexpr (diagnostics)
        report_run(run);
    frame.run_sum += run;
    std::uint64_t remainder = run;
    while (remainder > bit_threshold) {
        remainder = remainder > bit_len ? remainder - bit_len : 0;
        bool data_bit = mark ? frame.bits < 9 : frame.bits != 0;
        if (data_bit) {
            frame.byte = static_cast<std::uint8_t>(frame.byte >> 1 | (mark ? 0x80 : 0));
            if constexpr (diagnostics)
                report_bit(mark);
        }
        bits_end = start + (run - remainder);
        if (++frame.bits == 10)
            break;
    }
}

template <bool diagnostics>
std::uint32_t decode_record_bytes(std::uint32_t record_end, std::uint32_t bit_len)
{
    std::uint32_t bit_threshold = bit_len * 55 / 100;
    std::uint32_t count = 0;
    std::uint32_t j = 0;
    bool runs_left = true;
    while (j < record_end && runs_left) {
        byte_frame frame;
        if constexpr (diagnostics)
            report_byte_start(j);
        while (frame.bits < 10) {
            take_run<diagnostics>(frame, sample_tbl[j].Position + sample_tbl[j].Mark, sample_tbl[j].Space, false,
                                  bit_len, bit_threshold);
            if (j == sample_tbl_ndx) {
                runs_left = false;  // the table ends inside this byte: keep what arrived
                break;
            }
            ++j;
            take_run<diagnostics>(frame, sample_tbl[j].Position, sample_tbl[j].Mark, true, bit_len, bit_threshold);
        }
        if constexpr (diagnostics)
            report_byte_end(frame.byte, frame.run_sum);
        chunk_buf[count++] = frame.byte;
    }
    return count;
}

}  // namespace

// The diagnostics are decided once per record, not at every bit.
std::uint32_t decode_bytes(std::uint32_t record_end, std::uint32_t bit_len)
{
    return print_diagnostics ? decode_record_bytes<true>(record_end, bit_len)
                             : decode_record_bytes<false>(record_end, bit_len);
}

// A skipped record and the leader before it lengthen the next leader.
static void fold_into_leader(std::uint32_t record_end)
{
    for (std::uint32_t k = 0; k < record_end; ++k)
        sample_tbl[record_end].Mark += sample_tbl[k].Mark + sample_tbl[k].Space;
}

// The leader that ends the record becomes entry 0.
static void carry_over(std::uint32_t record_end)
{
    drop_first_entries(record_end);
}

static void decode_one_record(bool write_fsk_lines)
{
    if (sample_tbl_ndx == 0)
        return;
    report_call_start();
    report_raw_dump(write_fsk_lines);
    std::uint32_t record_end = clean_up_glitches();
    report_clean_dump(record_end);
    std::uint32_t bit_len = estimate_bit_len(record_end);
    report_estimate(bit_len);

    std::uint32_t count = 0;
    if (bit_len_plausible(bit_len)) {
        report_record(bit_len);
        count = decode_bytes(record_end, bit_len);
        write_record(count, bit_len, bits_end);
    } else {
        report_skip();
        fold_into_leader(record_end);
    }
    carry_over(record_end);
    report_leaving(count);
}

void process_record()
{
    // At the end of the samples every record left in the table is decoded; the
    // first pass has already put all of its runs into the FSK table.
    bool final_call = period_class == 0;
    bool write_fsk_lines = true;
    do {
        decode_one_record(write_fsk_lines);
        write_fsk_lines = false;
    } while (final_call && sample_tbl_ndx > 0);
}
