#include "grab_run.h"

#include "cas_image.h"
#include "command_line.h"
#include "dialog.h"
#include "file_names.h"
#include "grab_inputs.h"
#include "output_files.h"
#include "record_merge.h"
#include "record_outputs.h"
#include "rescue_decoder.h"
#include "run_state.h"
#include "run_table.h"
#include "tape_tones.h"
#include "wav_reader.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <sys/stat.h>

namespace {

using ulong = unsigned long;

std::uint32_t records_rescued;  // rescue mode: the ok records that the rescue decoder read
std::uint32_t noise_dropped;    // rescue mode: the stretches of noise left out

void open_output_files()
{
    auto name_for = rescue_mode ? rescue_output_name : output_name;
    std::string fsk_name = name_for(opened_name, "fsk");
    std::string hex_name = name_for(opened_name, "hex");
    std::string cas_name = name_for(opened_name, "cas");
    if (write_fsk_table)
        refuse_if_wav_file(fsk_name, wav_file);
    refuse_if_wav_file(hex_name, wav_file);
    refuse_if_wav_file(cas_name, wav_file);

    if (write_fsk_table)
        fsk_file = create_output(fsk_name, false);
    hex_file = create_output(hex_name, false);
    cas_file = create_output(cas_name, true);
}

void write_leading_chunks_and_lines()
{
    std::memcpy(chunk_buf, description, description_len);
    output_chunk("FUJI", 0, description_len);
    output_chunk("baud", nominal_baud, 0);
    if (write_fsk_table)
        output_printf(fsk_file, "%.*s\n", static_cast<int>(description_len), description);
    output_printf(hex_file, "%.*s\n", static_cast<int>(description_len), description);
}

void close_files()
{
    std::fclose(wav_file);
    wav_file = nullptr;
    commit_outputs();
    fsk_file = hex_file = cas_file = nullptr;
    delete[] sample_tbl;
    sample_tbl = nullptr;
}

// On standard error: how many records, how many ok and how many bad by their
// listing lines, and in rescue mode how many of the ok ones were rescued; or
// that none was found, with advice.
void report_summary()
{
    const std::uint32_t ok = records_listed_ok();
    const std::uint32_t records = ok + records_listed_bad();
    if (records == 0) {
        std::fprintf(stderr,
                     "No record found: %scheck that this is a recording of an Atari tape, loud enough and not "
                     "distorted.",
                     rescue_mode ? "" : "try rescue mode (/r), and ");
    } else {
        std::fprintf(stderr, "%lu record%s: %lu ok, %lu bad.", ulong{records}, records == 1 ? "" : "s", ulong{ok},
                     ulong{records_listed_bad()});
        if (rescue_mode)
            std::fprintf(stderr, " %lu of the ok records rescued.", ulong{records_rescued});
    }
    if (noise_dropped > 0)
        std::fprintf(stderr, " %lu stretch%s of noise dropped.", ulong{noise_dropped}, noise_dropped == 1 ? "" : "es");
    std::fputc('\n', stderr);
}

// The outputs put in place, "Done processing." and the summary; the exit code
// tells whether every record is ok (and there is one).
int finish_run()
{
    close_files();
    std::fprintf(stderr, "\nDone processing.\n");
    report_summary();
    return records_listed_ok() > 0 && records_listed_bad() == 0 ? 0 : 1;
}

// From the accepted header on: the outputs and their leading lines, the decode.
int decode_recording()
{
    open_output_files();
    write_leading_chunks_and_lines();
    first_fsk_line = 1;
    decoded_records = &listed_at_once();
    decode_samples();
    return finish_run();
}

// Rescue mode: the default decode, when its reader takes the recording, and
// the rescue decode of the same recording, both into the merge, whose records
// are written in tape order.
int rescue_recording_run()
{
    sound_reader sound(opened_name);
    if (!sound.is_open()) {
        std::fprintf(stderr, "%s\n", sound.error().c_str());
        return 255;
    }
    struct stat st;
    if (fstat(fileno(wav_file), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "Rescue mode reads the recording twice: %s is not a regular file.\n",
                     opened_name.c_str());
        return 255;
    }
    const bool default_reads = read_wav_header();
    if (!default_reads) {
        std::fprintf(stderr, "Only the rescue decoder reads this recording%s.\n",
                     write_fsk_table ? ": no FSK table is written" : "");
        write_fsk_table = 0;
    }
    if (print_diagnostics)
        std::printf("File : %s\n", wav_name.c_str());

    open_output_files();
    write_leading_chunks_and_lines();
    record_merge merge;
    decoded_records = &merge;
    if (default_reads) {
        first_fsk_line = 1;
        decode_samples();
    }
    rescue_recording(sound, merge);
    if (!sound.error().empty()) {
        std::fprintf(stderr, "%s\n", sound.error().c_str());
        return 255;
    }
    if (sound.cut_short())
        std::fprintf(stderr, "%s\n", sound.warning().c_str());
    const merged_timeline timeline = merge.merged(sound.sample_rate());
    for (const merged_record& m : timeline.records) {
        const decoded_record& record = m.record;
        const bool rescued = record.reader == record_reader::rescue_decoder;
        std::fprintf(stderr, "At %.3f s %s a record of %lu byte%s, %s%s.\n",
                     static_cast<double>(record.first_start_bit) / sound.sample_rate(), rescued ? "rescued" : "read",
                     static_cast<unsigned long>(record.bytes.size()), record.bytes.size() == 1 ? "" : "s",
                     m.good() ? "" : "bad: ", reason_text(m.why_bad));
        list_record(record, m.good());
        if (m.good() && rescued)
            ++records_rescued;
    }
    noise_dropped = timeline.noise_stretches;
    return finish_run();
}

}  // namespace

void reset_grab_run()
{
    reset_run_state();
    reset_grab_inputs();
    records_rescued = 0;
    noise_dropped = 0;
}

int grab_main(int argc, char** argv)
{
    sample_tbl = new (std::nothrow) run_entry[sample_tbl_size];
    if (sample_tbl == nullptr) {
        std::fprintf(stderr, "\nCannot allocate buffer, insufficient memory.\n");
        return 255;
    }
    if (answered_standard_option(argc, argv))
        return 0;
    int plain = 0;
    switch (scan_arguments(argc, argv, &plain)) {
    case scan_outcome::usage:
        show_usage(argv[0]);
        return 0;
    case scan_outcome::cannot_open:
        std::fprintf(stderr, "Cannot open wave file %s\n", wav_name.c_str());
        report_open_error();
        return 255;
    case scan_outcome::done:
        break;
    }
    if (plain == 0)
        run_dialog();
    if (rescue_mode)
        return rescue_recording_run();

    if (!read_wav_header()) {
        report_conversion_hint(opened_name);
        return 255;
    }
    if (print_diagnostics)
        std::printf("File : %s\n", wav_name.c_str());

    return decode_recording();
}
