/*
 * Turns the measured periods into a table of mark runs, each with the space run after it.
 * decode_samples takes periods until a class of 0 ends the stream, and add_period merges
 * neighbours of one kind. The shared run_kind and sample_tbl_ndx tell which run is still growing.
 */
#include "run_table.h"

#include "record_decoder.h"
#include "run_state.h"
#include "sample_stream.h"

#include <cstdio>

std::uint16_t run_kind;

void reset_run_table()
{
    sample_tbl_ndx = 0;
    run_kind = 0;
    sample_pos = 0;
}

std::uint16_t period_kind(std::uint32_t period_class)
{
    // One comparison: below space_period_min the difference wraps round to a large value.
    bool space = period_class - space_period_min <= space_period_max - space_period_min;
    // At 44100 samples a second, class 12 gives 2, within 14 - 10 = 4, so space; class 9 wraps, so
    // mark.
    return space ? kind_space : kind_mark;
}

void decode_samples()
{
    sample_pos = 0;
    sample_buf_ndx = 0;
    sample_buf_len = 0;
    sample_tbl = run_room;
    sample_tbl_ndx = 0;
    run_kind = kind_mark;
    sample_tbl[0] = run_entry{0, 0, 0};

    start_period_detector();
    while (period_class != 0) {
        add_period(period_len, period_kind(period_class));
        measure_period();
    }
    process_record();
    std::printf("\n");
}

void add_period(std::uint32_t length, std::uint16_t kind)
{
    run_entry& current = sample_tbl[sample_tbl_ndx];
    if (kind == run_kind) {
        (kind == kind_space ? current.Space : current.Mark) += length;
    } else if (kind == kind_space) {
        run_kind = kind;
        current.Space = length;
        if (current.Mark > leader_min_len)
            process_record();
    } else {
        run_kind = kind;
        if (sample_tbl_ndx == sample_tbl_size - 1)
            process_record();
        // process_record may have moved sample_tbl and its index, so the new entry is reached
        // through them, not through current.
        ++sample_tbl_ndx;
        sample_tbl[sample_tbl_ndx] = run_entry{sample_pos, length, 0};
    }
    sample_pos += length;
}
