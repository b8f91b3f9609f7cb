#include "grab_run.h"

#include "batch_run.h"
#include "cas_image.h"
#include "command_line.h"
#include "dialog.h"
#include "file_names.h"
#include "fsk_chunks.h"
#include "grab_inputs.h"
#include "output_files.h"
#include "process_guard.h"
#include "record_merge.h"
#include "record_outputs.h"
#include "record_spool.h"
#include "rescue_decoder.h"
#include "run_state.h"
#include "run_table.h"
#include "sound_reader.h"
#include "tape_tones.h"
#include "terminal_text.h"
#include "wav_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <sys/stat.h>

namespace {

using ulong = unsigned long;

std::uint32_t records_rescued;  // rescue mode: the ok records that the rescue decoder read
std::vector<std::string> outputs_written;  // their names, in the order they were opened
std::uint32_t noise_dropped;    // rescue mode: the stretches of noise left out
std::uint32_t fsk_chunks_kept;  // rescue mode: stretches of two-tone signal kept as fsk chunks
constexpr double rate_tolerance = 0.03;  // rescue mode: a record's rate this far off the one in force gets a baud chunk

bool rate_differs(std::uint32_t rate, std::uint32_t in_force)
{
    return rate > 0 && std::abs(static_cast<double>(rate) - in_force) > rate_tolerance * in_force;
}

void open_output_files()
{
    std::string fsk_name = output_path(opened_name, "fsk");
    std::string hex_name = output_path(opened_name, "hex");
    std::string cas_name = output_path(opened_name, "cas");
    if (write_fsk_table)
        refuse_if_wav_file(fsk_name, wav_file);
    refuse_if_wav_file(hex_name, wav_file);
    refuse_if_wav_file(cas_name, wav_file);

    if (write_fsk_table)
        fsk_file = create_output(fsk_name, false);
    hex_file = create_output(hex_name, false);
    cas_file = create_output(cas_name, true);
    outputs_written = {hex_name, cas_name};
    if (write_fsk_table)
        outputs_written.insert(outputs_written.begin(), fsk_name);
}

// The command that decodes this recording in rescue mode, the same way otherwise.
std::string rescue_command()
{
    std::string description_text(description, description_len);
    std::vector<std::string> words{"tapegrab"};
    if (!choices.output_dir.empty())
        words.insert(words.end(), {"-o", shell_word(choices.output_dir)});
    if (opened_name.starts_with("-") || description_text.starts_with("-"))
        words.push_back("--");
    words.push_back(shell_word(opened_name));
    if (description_len > 0)
        words.push_back(shell_word(description_text));
    words.push_back("/r");
    std::string command;
    for (const std::string& word : words)
        command.append(command.empty() ? "" : " ").append(word);
    return command;
}

// After a refusal: the line that points to rescue mode, when it reads the file.
void suggest_rescue_for_refused()
{
    if (is_sound_file(opened_name))
        std::fprintf(stderr, "Rescue mode reads it as it is: %s\n", rescue_command().c_str());
}

// The default timing at 22050 Hz fits only a tape that ran 8 to 15% slow.
void warn_about_half_rate()
{
    if (sample_rate == 22050 && !quiet)
        std::fprintf(stderr,
                     "Warning: at 22050 Hz only a tape that ran slow decodes; resample the recording to 44100 Hz, "
                     "or use rescue mode: %s\n",
                     rescue_command().c_str());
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
    delete[] run_room;
    run_room = sample_tbl = nullptr;
}

// On standard error: how many records, how many ok and how many bad by their
// listing lines, and in rescue mode how many of the ok ones were rescued; or
// that none was found, with advice. In a batch the recording's name comes first.
void report_summary()
{
    const std::uint32_t ok = records_listed_ok();
    const std::uint32_t records = ok + records_listed_bad();
    if (choices.name_in_summary)
        std::fprintf(stderr, "%s: ", shown(opened_name, stderr).c_str());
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
    if (fsk_chunks_kept > 0)
        std::fprintf(stderr, " %lu fsk chunk%s.", ulong{fsk_chunks_kept}, fsk_chunks_kept == 1 ? "" : "s");
    std::fputc('\n', stderr);
}

// "Wrote A, B and C."
void report_outputs_written()
{
    std::string names;
    for (std::size_t i = 0; i < outputs_written.size(); ++i)
        names += (i == 0 ? "" : i + 1 == outputs_written.size() ? " and " : ", ") + outputs_written[i];
    std::fprintf(stderr, "Wrote %s.\n", shown(names, stderr).c_str());
}

// The outputs put in place, "Done processing." and the summary, the files
// written and the earlier ones kept, and where records are bad the way to
// rescue mode; the exit code tells whether every record is ok (and there is one).
int finish_run()
{
    close_files();
    if (!quiet)
        std::fprintf(stderr, "\nDone processing.\n");
    report_summary();
    if (!quiet) {
        report_outputs_written();
        report_kept_outputs();
        if (!rescue_mode && records_listed_bad() > 0)
            std::fprintf(stderr, "Rescue mode may read the bad records: %s\n", rescue_command().c_str());
    }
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

// Rescue mode's outputs of the merged timeline as it comes: each stretch of
// other two-tone signal as fsk chunks, each record listed with its line on
// standard error, a baud chunk before a record read well off the rate in force.
class timeline_writer final : public timeline_sink {
public:
    explicit timeline_writer(std::uint32_t sample_rate) : sample_rate_(sample_rate) {}

    void take_stretch(two_tone_stretch stretch) override
    {
        for (const fsk_chunk& c : fsk_chunks_of(stretch, sample_rate_)) {
            std::copy(c.body.begin(), c.body.end(), chunk_buf);
            output_chunk("fsk ", c.aux, static_cast<std::uint32_t>(c.body.size()));
            ++fsk_chunks_kept;
            if (!quiet)
                std::fprintf(stderr, "At %.3f s kept %.0f ms of two-tone signal without a record, an fsk chunk.\n",
                             c.seconds, c.length * 1000);
        }
    }

    void take(merged_record m) override
    {
        const decoded_record& record = m.record;
        // Each record at its own rate: a record read well off the rate in force sets its own.
        if (rate_differs(record.bit_rate, rate_in_force_)) {
            rate_in_force_ = record.bit_rate;
            output_chunk("baud", rate_in_force_, 0);
        }
        const bool rescued = record.reader == record_reader::rescue_decoder;
        if (!quiet)
            std::fprintf(stderr, "At %.3f s %s a record of %lu byte%s, %s%s.\n",
                         static_cast<double>(record.first_start_bit) / sample_rate_, rescued ? "rescued" : "read",
                         static_cast<unsigned long>(record.bytes.size()), record.bytes.size() == 1 ? "" : "s",
                         m.good() ? "" : "bad: ", reason_text(m.why_bad));
        if (!quiet && record.bits_mended > 0)
            std::fprintf(stderr, "Its checksum set %lu faint bit%s of it.\n", static_cast<unsigned long>(record.bits_mended),
                         record.bits_mended == 1 ? "" : "s");
        list_record(record, m.good());
        if (m.good() && rescued)
            ++records_rescued;
    }

private:
    std::uint32_t sample_rate_;
    std::uint32_t rate_in_force_ = nominal_baud;
};

// Rescue mode: the default decode, when its reader takes the recording, its
// records kept aside; then the rescue decode of the same recording, its records
// merged with those as it goes and written in tape order.
int rescue_recording_run()
{
    sound_reader sound(opened_name);
    if (!sound.is_open()) {
        std::fprintf(stderr, "%s\n", shown(sound.error(), stderr).c_str());
        return 255;
    }
    struct stat st;
    if (fstat(fileno(wav_file), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "Rescue mode reads the recording twice: %s is not a regular file.\n",
                     shown(opened_name, stderr).c_str());
        return 255;
    }
    const bool default_reads = read_wav_header();
    if (!default_reads && !quiet) {
        std::fprintf(stderr, "Only the rescue decoder reads this recording%s.\n",
                     write_fsk_table ? ": no FSK table is written" : "");
    }
    if (!default_reads)
        write_fsk_table = 0;
    if (print_diagnostics)
        std::printf("File : %s\n", shown(wav_name, stdout).c_str());

    open_output_files();
    write_leading_chunks_and_lines();
    record_spool default_records;
    decoded_records = &default_records;
    if (default_reads) {
        first_fsk_line = 1;
        decode_samples();
    }
    if (!default_records.rewind()) {
        std::fprintf(stderr, "%s\n", shown(default_records.error(), stderr).c_str());
        return 255;
    }
    timeline_writer writer(sound.sample_rate());
    record_merge merge(sound.sample_rate(), default_records, writer);
    rescue_recording(sound, merge);
    if (!sound.error().empty()) {
        std::fprintf(stderr, "%s\n", shown(sound.error(), stderr).c_str());
        return 255;
    }
    if (sound.cut_short())
        std::fprintf(stderr, "%s\n", shown(sound.warning(), stderr).c_str());
    merge.finish();
    if (!default_records.error().empty()) {
        std::fprintf(stderr, "%s\n", shown(default_records.error(), stderr).c_str());
        return 255;
    }
    noise_dropped = merge.noise_stretches();
    return finish_run();
}

// From the recording opened on: its header, the decode, the end.
int grab_opened_recording()
{
    if (rescue_mode)
        return rescue_recording_run();

    if (!read_wav_header()) {
        report_conversion_hint(opened_name);
        suggest_rescue_for_refused();
        return 255;
    }
    warn_about_half_rate();
    if (print_diagnostics)
        std::printf("File : %s\n", shown(wav_name, stdout).c_str());

    return decode_recording();
}

void report_cannot_open()
{
    std::fprintf(stderr, "Cannot open wave file %s\n", shown(wav_name, stderr).c_str());
    report_open_error();
}

// One recording of a batch, in a process of its own.
int grab_recording(const std::string& name)
{
    if (!open_wav(name)) {
        report_cannot_open();
        return 255;
    }
    return grab_opened_recording();
}

int grab_batch(const std::vector<char*>& arguments)
{
    std::vector<std::string> recordings;
    if (scan_batch_arguments(arguments, &recordings) == scan_outcome::usage) {
        show_usage(arguments[0]);
        return 0;
    }
    refuse_shared_outputs(recordings);
    choices.name_in_summary = true;
    return run_batch(recordings, choices.jobs != 0 ? choices.jobs : processors_available(), grab_recording);
}

}  // namespace

void reset_grab_run()
{
    reset_run_state();
    reset_grab_inputs();
    records_rescued = 0;
    outputs_written.clear();
    noise_dropped = 0;
    fsk_chunks_kept = 0;
}

int grab_main(int argc, char** argv)
{
    sample_tbl = run_room = new (std::nothrow) run_entry[sample_tbl_room];
    if (run_room == nullptr) {
        std::fprintf(stderr, "\nCannot allocate buffer, insufficient memory.\n");
        return 255;
    }
    std::vector<char*> arguments = read_grab_options(argc, argv);
    if (choices.batch)
        return grab_batch(arguments);
    refuse_misread_arguments(arguments);
    int plain = 0;
    switch (scan_arguments(static_cast<int>(arguments.size()), arguments.data(), &plain)) {
    case scan_outcome::usage:
        show_usage(argv[0]);
        return 0;
    case scan_outcome::cannot_open:
        report_cannot_open();
        return 255;
    case scan_outcome::done:
        break;
    }
    if (plain == 0)
        run_dialog();
    buffer_discarded_standard_error();
    return grab_opened_recording();
}
