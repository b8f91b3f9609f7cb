/*
 * Gives each decoder test fresh module state, since the decoder keeps its files, run table and
 * counters in globals. SetUp() resets the modules and then lends them a static table, and the open
 * functions feed input through temporary files. Tests fill the table with set_table() or read it
 * back with table(), and runs_of_tape() computes the entries an ideal tape would give.
 */
#include "decoder_fixture.h"

#include "run_state.h"
#include "output_files.h"
#include "record_outputs.h"
#include "run_table.h"
#include "sample_stream.h"
#include "wav_reader.h"

#include <cstring>

namespace {

void put_u16(std::string& s, std::uint32_t v)
{
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8 & 0xFF);
}

// Shared by the tests of the process, hence cleared in SetUp().
run_entry table_storage[sample_tbl_room];

}  // namespace

void decoder_test::SetUp()
{
    reset_wav_reader();
    reset_sample_stream();
    reset_run_table();
    reset_output_files();
    reset_record_outputs();
    reset_run_state();
    // Set after the resets, so that whatever those leave in these pointers is replaced.
    decoded_records = &listed_at_once();
    std::memset(table_storage, 0, sizeof table_storage);
    run_room = sample_tbl = table_storage;
}

void decoder_test::TearDown()
{
    // Files a test did not open are null and skipped; closed ones are set to null so that no later
    // code uses them.
    for (std::FILE** f : {&wav_file, &fsk_file, &hex_file, &cas_file})
        if (*f) {
            std::fclose(*f);
            *f = nullptr;
        }
    run_room = sample_tbl = nullptr;
}

void decoder_test::open_wav_bytes(const std::string& bytes)
{
    wav_file = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), wav_file);
    // The position is at the end after writing, and the header must be read from the start.
    std::rewind(wav_file);
    // The reader's messages are caught so that they show up only when the header is refused.
    testing::internal::CaptureStderr();
    bool accepted = read_wav_header();
    std::string message = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(accepted) << message;
}

void decoder_test::open_recording(std::uint32_t rate, const std::vector<std::uint8_t>& samples8)
{
    open_wav_bytes(wav_bytes(rate, 8, std::string(samples8.begin(), samples8.end())));
}

void decoder_test::open_recording16(std::uint32_t rate, const std::vector<std::int16_t>& samples16)
{
    std::string samples;
    // Going through uint16_t keeps the two's complement bits: -2 becomes 0xFFFE, written as FE FF.
    for (std::int16_t v : samples16)
        put_u16(samples, static_cast<std::uint16_t>(v));
    open_wav_bytes(wav_bytes(rate, 16, samples));
}

void decoder_test::open_outputs()
{
    fsk_file = std::tmpfile();
    hex_file = std::tmpfile();
    cas_file = std::tmpfile();
}

std::string decoder_test::contents(std::FILE* file)
{
    std::fflush(file);
    // The position is taken as the length, so the file must stand at its end, as it does after
    // plain writing.
    long end = std::ftell(file);
    std::string bytes(static_cast<std::size_t>(end), '\0');
    std::rewind(file);
    std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
    bytes.resize(got);
    // Returns to the end so that the decoder can go on writing after a test has looked.
    std::fseek(file, 0, SEEK_END);
    return bytes;
}

void decoder_test::set_table(const table_t& entries)
{
    for (std::size_t i = 0; i < entries.size(); ++i)
        sample_tbl[i] = run_entry{entries[i][0], entries[i][1], entries[i][2]};
    // The index names the last entry, not the count, so entries must not be empty and must fit in
    // sample_tbl_room.
    sample_tbl_ndx = static_cast<std::uint32_t>(entries.size() - 1);
}

table_t decoder_test::table()
{
    table_t entries;
    for (std::uint32_t i = 0; i <= sample_tbl_ndx; ++i)
        entries.push_back({sample_tbl[i].Position, sample_tbl[i].Mark, sample_tbl[i].Space});
    return entries;
}

table_t runs_of_tape(
    const std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>& records, std::uint32_t trailer_len,
    std::uint32_t bit_len)
{
    // The tape as (level, length) pieces, mark = 1.
    std::vector<std::pair<int, std::uint32_t>> pieces;
    for (const auto& [leader_len, bytes] : records) {
        pieces.push_back({1, leader_len});
        for (std::uint8_t byte : bytes) {
            pieces.push_back({0, bit_len});
            for (int bit = 0; bit < 8; ++bit)
                pieces.push_back({byte >> bit & 1, bit_len});
            pieces.push_back({1, bit_len});
        }
    }
    pieces.push_back({1, trailer_len});

    // An entry is a mark run and the space after it, so a new one starts only where space turns to
    // mark, and adjoining marks such as stop bit and leader add up. A leader of 100, the byte 0x01
    // at 10 samples a bit and a trailer of 50 give (0, 100, 10), (110, 10, 70) and (190, 60, 0).
    table_t entries{{0, 0, 0}};
    std::uint64_t position = 0;
    int level = 1;
    for (const auto& [piece_level, length] : pieces) {
        if (piece_level == 1 && level == 0)
            entries.push_back({position, 0, 0});
        (piece_level == 1 ? entries.back()[1] : entries.back()[2]) += length;
        level = piece_level;
        position += length;
    }
    return entries;
}
