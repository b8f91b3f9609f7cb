#include "sample_stream.h"

#include "run_state.h"
#include "turn_scan.h"
#include "wav_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// The walk may look a little past the block it examines.
static_assert(sample_block + scan_overrun <= sample_buf_size);

std::uint8_t sample_buf[sample_buf_size];
std::uint32_t sample_buf_ndx;
std::uint32_t sample_buf_len;
std::uint32_t samples_left;

std::uint8_t rising;
std::uint32_t extreme;
std::uint32_t period_next;
std::uint32_t period_len;
std::uint32_t period_before;
std::uint32_t period_class;

std::uint64_t data_bytes_read;

// The walk through the block being examined: the period ends it found, the
// next of them to take, and the state after the block. The walk is taken up
// again only at the end it gave last, in the state it left there; a refill
// makes it void.
static std::uint32_t period_ends[sample_block];
static std::uint32_t ends_found;
static std::uint32_t ends_taken;
static period_walk walk_tail;
constexpr std::uint32_t no_walk = sample_buf_size;  // an index no end can have
static std::uint32_t walk_resume = no_walk;

void reset_sample_stream()
{
    std::memset(sample_buf, 0, sizeof sample_buf);
    sample_buf_ndx = sample_buf_len = samples_left = 0;
    rising = 0;
    extreme = period_next = period_len = period_before = period_class = 0;
    data_bytes_read = 0;
    walk_resume = no_walk;
}

static std::size_t read_block(std::uint8_t* into, std::size_t want)
{
    if (data_len != 0 && want > data_len - data_bytes_read)
        want = data_len - data_bytes_read;
    std::size_t got = std::fread(into, 1, want, wav_file);
    if (got < want)
        stop_on_read_error();
    data_bytes_read += got;
    return got;
}

// A 16-bit sample s becomes s / 256 + 128, the division truncating towards
// zero: the high byte offset by 128, one more for a negative s with low bits.
static std::uint8_t narrow_sample(std::uint8_t low, std::uint8_t high)
{
    bool negative_with_low_bits = (high & 0x80) != 0 && low != 0;
    return static_cast<std::uint8_t>((high ^ 0x80) + negative_with_low_bits);
}

void refill_samples()
{
    walk_resume = no_walk;
    if (sample_buf_ndx != 0 && sample_buf_len != 0) {
        if (sample_buf_ndx > sample_buf_len) {
            std::fputs("\nPanic: Beyond end of buffer.\n", stderr);
            (void)std::getchar();
        } else {
            sample_buf_len -= sample_buf_ndx;
            std::memmove(sample_buf, sample_buf + sample_buf_ndx, sample_buf_len);
            sample_buf_ndx = 0;
        }
    }

    std::uint8_t* end = sample_buf + sample_buf_len;
    std::uint32_t added;
    if (bits_per_sample == 8) {
        added = static_cast<std::uint32_t>(read_block(end, sample_block));
    } else {
        std::uint8_t raw[2 * sample_block];
        added = static_cast<std::uint32_t>(read_block(raw, sizeof raw) / 2);
        for (std::uint32_t i = 0; i < added; ++i)
            end[i] = narrow_sample(raw[2 * i], raw[2 * i + 1]);
    }
    sample_buf_len += added;
    samples_left += added;
}

void start_period_detector()
{
    refill_samples();
    refill_samples();
    if (sample_buf[1] > sample_buf[0]) {
        rising = 1;
        extreme = 0;
    } else {
        rising = 0;
        extreme = 255;
    }
    measure_period();
    measure_period();
}

// Where the block being examined ends: the next refill comes at sample_block.
static std::uint32_t block_end()
{
    return std::min(sample_block, sample_buf_len);
}

// The period ends at the next end the walk found, or runs on to the end of the
// block in the state the walk left there.
static bool take_walk()
{
    const std::uint32_t limit = block_end();
    std::uint32_t stop = limit;
    if (ends_taken < ends_found) {
        stop = period_ends[ends_taken++];
        period_next += stop - sample_buf_ndx;
        rising = 0;
        extreme = 255;
        walk_resume = stop;
    } else {
        period_next = walk_tail.counted;
        rising = walk_tail.rising;
        extreme = walk_tail.extreme;
        walk_resume = no_walk;
    }
    samples_left -= stop - sample_buf_ndx;
    sample_buf_ndx = stop;
    return stop < limit;
}

// Walks block after block until the period ends or the samples run out. Out
// of line, so that taking a period the walk found saves no registers.
[[gnu::noinline]] static void walk_blocks()
{
    bool ended = false;
    while (!ended && samples_left != 0) {
        if (sample_buf_ndx >= sample_block)
            refill_samples();
        walk_tail = period_walk{rising, extreme, period_next};
        ends_found = turn_scan(sample_buf, sample_buf_ndx, block_end(), min_period_len, walk_tail, period_ends);
        ends_taken = 0;
        ended = take_walk();
    }
}

void measure_period()
{
    period_before = period_len;
    period_len = period_next;
    period_class = period_next;
    period_next = 0;

    bool on_walk = sample_buf_ndx == walk_resume && rising == 0 && extreme == 255;
    if (!(on_walk && take_walk()))
        walk_blocks();

    // A period of exactly space_period_min between shorter ones is a slow mark
    // (no branch: such periods come and go at random on the space tone).
    bool slow_mark = (period_len == space_period_min) & (period_next <= space_period_min) &
                     (period_before < space_period_min);
    period_class -= slow_mark;
}
