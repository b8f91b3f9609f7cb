/*
 * Takes one conversion from the command line to the exit code. grab_main answers the standard
 * options, then gets the recording from the arguments or, when no plain argument is given, from
 * the dialog; both open it through open_wav, which sets wav_file and the names. The default path
 * reads the header, creates the outputs, writes their leading lines, decodes and ends in
 * finish_run, which commits the files. Rescue mode branches off before the header is read and
 * merges the records of two decoders before it joins finish_run. The state is global, so a second
 * run in one process needs reset_grab_run first.
 */
#include "grab_run.h"

#include "cas_image.h"
#include "dialog_input.h"
#include "file_names.h"
#include "output_files.h"
#include "record_outputs.h"
#include "rescue_decoder.h"
#include "rescue_merge.h"
#include "run_table.h"
#include "standard_options.h"
#include "wav_reader.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <sys/stat.h>

std::uint8_t print_diagnostics;
std::uint8_t write_fsk_table;
std::uint8_t first_fsk_line;
std::uint8_t rescue_mode;

std::FILE* wav_file;
std::FILE* fsk_file;
std::FILE* hex_file;
std::FILE* cas_file;

namespace {

constexpr std::size_t description_size = 80;

std::string wav_name;     // as the messages show it
std::string opened_name;  // as the file was opened; the outputs are named from it
int open_error;           // why the WAV file did not open
char description[description_size];
// Bytes used in description, at most description_size; no NUL follows them, so the text must be
// used with this length.
std::uint16_t description_len;

void write_usage_text(std::FILE* to, const char* invocation_path)
{
    write_usage(to, invocation_path, "\nUsage: %.*s [wavefile] [\"description\"] [/d] [/f]\n",
                {"to convert a .wav file to a .cas cassette image.\n\n",
                 "wavefile      an Atari classic tape sampled at 44.100.\n",
                 "description   descriptive text entered as a quoted string.\n\n",
                 "/d            to print diagnostic information.\n", "/f            to write the FSK table file.\n",
                 "Refer to the documentation for more information.\n"});
}

void show_usage(const char* invocation_path)
{
    write_usage_text(stderr, invocation_path);
}

// The usage text and what this port adds to it, on standard output.
void show_help(const char* invocation_path)
{
    write_usage_text(stdout, invocation_path);
    std::fputs("\nAdded on Linux:\n"
               "--help, -h    to print this text.\n"
               "--version     to print the version.\n"
               "/dir/x.wav    an argument holding a second \"/\" is a path, not a switch.\n"
               "/r            rescue mode: reads any sound file and recovers the records\n"
               "              the decode above loses (see the manual).\n"
               "Exit code 0 when every record is ok, 1 when a record is bad or none was found,\n"
               "255 when the run failed.\n",
               stdout);
}

// The system's reason, on a line of its own after the message.
void report_open_error()
{
    std::fprintf(stderr, "%s\n", std::strerror(open_error));
}

bool open_wav(const std::string& typed)
{
    // Set before the attempt to open, so that the message about a failure can show the name.
    wav_name = upper_case_file_part(typed);
    wav_file = open_as_typed_or_upper(typed, "rb", &opened_name);
    if (wav_file == nullptr) {
        // Kept at once, because the output calls made before report_open_error may change errno.
        open_error = errno;
        return false;
    }
    // glibc keeps its own 4 KiB buffer when asked for a size without a buffer.
    static char wav_buffer[1 << 16];
    // Must come before the first read. The buffer is static because the stream goes on using it
    // after this function returns, until fclose.
    std::setvbuf(wav_file, wav_buffer, _IOFBF, sizeof wav_buffer);
    return true;
}

void take_description(const char* text, std::size_t length)
{
    // Longer text is cut without a message: 100 bytes given leave a description_len of 80.
    description_len = static_cast<std::uint16_t>(length < description_size ? length : description_size);
    std::memcpy(description, text, description_len);
}

}  // namespace

scan_outcome scan_arguments(int argc, char** argv, int* plain)
{
    *plain = 0;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (is_switch_argument(arg)) {
            // The whole argument is scanned, so one switch can set several flags: /df sets
            // diagnostics and the FSK table. Characters without a meaning are passed over.
            for (const char* c = arg; *c; ++c) {
                if (*c == '?')
                    return scan_outcome::usage;
                if (*c == 'D' || *c == 'd')
                    print_diagnostics = 1;
                if (*c == 'F' || *c == 'f')
                    write_fsk_table = 1;
                if (*c == 'R' || *c == 'r')
                    rescue_mode = 1;
            }
            continue;
        }
        // Each plain argument is counted, but only the first two are used: the WAV file, then the
        // description. The file is opened during the scan, so a failure ends it before later
        // switches are seen.
        ++*plain;
        if (*plain == 1 && !open_wav(arg))
            return scan_outcome::cannot_open;
        if (*plain == 2)
            take_description(arg, std::strlen(arg));
    }
    return scan_outcome::done;
}

void reset_grab_run()
{
    print_diagnostics = write_fsk_table = first_fsk_line = rescue_mode = 0;
    // Only the pointers are cleared; a stream still open is not closed here.
    wav_file = fsk_file = hex_file = cas_file = nullptr;
    wav_name.clear();
    opened_name.clear();
    description_len = 0;
    open_error = 0;
}

namespace {

void run_dialog()
{
    dialog_terminal terminal;
    char answer[answer_size];
    std::printf("\n\nTapegrab version September 30, 2003\n");
    for (;;) {
        std::printf("\nEnter ^Z or hit Control Z to terminate\n");
        // An answer that begins with a space is not accepted, and the question is put again.
        do {
            std::printf("\nEnter .wav file to be converted : ");
            read_answer(answer);
        } while (answer[0] == ' ');
        std::string typed = answer_text(answer);
        wav_name = upper_case_file_part(typed);

        // A name that is not confirmed starts the dialog over; the loop is left by break only once
        // wav_file is open.
        if (!confirm_file_name(wav_name))
            continue;
        print_diagnostics = ask_yes_no("\nPrint diagnostic data Y)es or N)o : ") ? 1 : 0;

        std::printf("\nLoading data from wave file.\n");
        if (open_wav(typed))
            break;
        // Standard output may be buffered while standard error is not; without the flush the error
        // could appear ahead of the dialog text it follows.
        std::fflush(stdout);
        std::fprintf(stderr, "Cannot open wave file\n");
        report_open_error();
    }
    std::printf("\nEnter description : ");
    read_answer(answer);
    const char* text = answer_text(answer);
    take_description(text, std::strlen(text));
}

void open_output_files()
{
    auto name_for = rescue_mode ? rescue_output_name : output_name;
    std::string fsk_name = name_for(opened_name, "fsk");
    std::string hex_name = name_for(opened_name, "hex");
    std::string cas_name = name_for(opened_name, "cas");
    // The names are checked before the first output is created, so a refusal, which ends the
    // process, comes before any temporary file exists.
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
    // output_chunk takes no data pointer: the payload has to lie in chunk_buf, as it does for the
    // data chunks later. The baud chunk has length 0 and so needs none.
    std::memcpy(chunk_buf, description, description_len);
    output_chunk("FUJI", 0, description_len);
    output_chunk("baud", 600, 0);
    if (write_fsk_table)
        output_printf(fsk_file, "%.*s\n", static_cast<int>(description_len), description);
    output_printf(hex_file, "%.*s\n", static_cast<int>(description_len), description);
}

void close_files()
{
    std::fclose(wav_file);
    wav_file = nullptr;
    // A failed commit ends the process here with exit code 255, so "Done processing." is printed
    // only when the outputs are in place.
    commit_outputs();
    fsk_file = hex_file = cas_file = nullptr;
    delete[] sample_tbl;
    sample_tbl = nullptr;
}

// --help, -h and --version, answered before any other argument is looked at.
bool answered_standard_option(int argc, char** argv)
{
    switch (find_standard_option(argc, argv)) {
    case standard_option::help:
        show_help(argv[0]);
        return true;
    case standard_option::version:
        print_version("tapegrab");
        return true;
    case standard_option::none:
        break;
    }
    return false;
}

// The outputs put in place, "Done processing." and the summary; the exit code
// tells whether every record is ok.
int finish_run()
{
    close_files();
    std::fprintf(stderr, "\nDone processing.\n");
    report_summary();
    return every_record_ok() ? 0 : 1;
}

// From the accepted header on: the outputs and their leading lines, the decode.
int decode_recording()
{
    open_output_files();
    write_leading_chunks_and_lines();
    // For a later record, entry 0 completes a line the previous call left open, and only its Space
    // is written. This flag makes the first entry of the run a whole line with Position, Mark and
    // Space.
    first_fsk_line = 1;
    decode_samples();
    return finish_run();
}

// Rescue mode: the default decode, when its reader takes the recording, with
// its records held back; the rescue decode of the same recording; the merge
// of both written in tape order.
int rescue_recording_run()
{
    // A second, independent opening of the same file, so that the two decoders do not disturb each
    // other's read position.
    sound_reader sound(opened_name);
    if (!sound.is_open()) {
        std::fprintf(stderr, "%s\n", sound.error().c_str());
        return 255;
    }
    struct stat st;
    // Bytes that one reader takes from a pipe are gone for the other, so only a regular file is
    // accepted.
    if (fstat(fileno(wav_file), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "Rescue mode reads the recording twice: %s is not a regular file.\n",
                     opened_name.c_str());
        return 255;
    }
    // A refused header does not end the run here, as it does in grab_main: the rescue decoder then
    // supplies the records alone.
    const bool default_reads = read_wav_header();
    if (!default_reads) {
        std::fprintf(stderr, "Only the rescue decoder reads this recording%s.\n",
                     write_fsk_table ? ": no FSK table is written" : "");
        // The FSK lines come from the default decode, which will not run. The flag must be cleared
        // before open_output_files, which would otherwise create the file.
        write_fsk_table = 0;
    }
    if (print_diagnostics)
        std::printf("File : %s\n", wav_name.c_str());

    open_output_files();
    write_leading_chunks_and_lines();
    if (default_reads) {
        // Must be set before decode_samples, or the records would be listed at once instead of
        // waiting for the merge.
        hold_records = 1;
        first_fsk_line = 1;
        decode_samples();
    }
    std::vector<rescued_record> rescued = rescue_recording(sound);
    // Reading can fail partway through the decode, so the error is looked at again. Returning
    // before finish_run leaves the outputs uncommitted.
    if (!sound.error().empty()) {
        std::fprintf(stderr, "%s\n", sound.error().c_str());
        return 255;
    }
    for (const merged_record& record : merge_records(held_records(), rescued, sound.sample_rate())) {
        // The default decode announces its own records as it runs; only rescued ones are announced
        // here. The cast keeps the fraction of a second: position 66150 at 44100 samples per
        // second shows as 1.500 s.
        if (record.rescued)
            std::fprintf(stderr, "At %.3f s rescued a record of %lu byte%s, %s.\n",
                         static_cast<double>(record.position) / sound.sample_rate(),
                         static_cast<unsigned long>(record.bytes.size()), record.bytes.size() == 1 ? "" : "s",
                         record.good ? "ok" : "bad");
        list_record(record.leader_ms, record.bytes, record.good, record.rescued);
    }
    return finish_run();
}

}  // namespace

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
    // Switches alone also lead here. /f and /r keep their effect in the dialog, while its question
    // about diagnostics replaces the value set by /d.
    if (plain == 0)
        run_dialog();
    // Decided before the header is read, because rescue_recording_run reads it from wav_file
    // itself.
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
