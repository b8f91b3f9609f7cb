/*
 * Turns fuzzer input into a recording, a cassette image or an argument list, runs the decoder, the
 * chunk reader or the argument scan on it, and checks the outcome against expectations worked out
 * separately from the same bytes. A check returns nullptr or a fixed message, and the first
 * message ends the run. The code under test works through globals such as chunk_hdr, chunk_buf and
 * wav_file, so a check must look at them before the next read or reset. The decode and command
 * line targets therefore reset the modules both before and after a run.
 */
#include "fuzz_targets.h"

#include "cas_image.h"
#include "command_line.h"
#include "file_names.h"
#include "grab_run.h"
#include "output_files.h"
#include "record_outputs.h"
#include "run_state.h"
#include "run_table.h"
#include "sample_stream.h"
#include "tape_synth.h"
#include "wav_reader.h"
#include "wav_writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A read-only stream over the bytes (fmemopen wants a buffer even when empty).
std::FILE* read_stream(const void* bytes, std::size_t size)
{
    // The stream reads the caller's bytes in place, so they must outlive it; the const_cast holds
    // only because the mode is read-only.
    static char empty;
    void* buffer = size > 0 ? const_cast<void*>(bytes) : &empty;
    std::FILE* stream = fmemopen(buffer, size, "rb");
    if (stream == nullptr)
        std::abort();  // out of memory: nothing left to fuzz
    return stream;
}

// A stream that collects what is written to it.
struct memory_output {
    // These two must stay declared before file: members are initialized in declaration order, and
    // open_memstream keeps both addresses. Declared after it, their own initializers would
    // overwrite what it had stored.
    char* bytes = nullptr;
    std::size_t size = 0;
    std::FILE* file = open_memstream(&bytes, &size);

    memory_output()
    {
        if (file == nullptr)
            std::abort();
    }
    // A copy would close the same stream and free the same buffer twice, while the stream went on
    // updating the members of the first object.
    memory_output(const memory_output&) = delete;
    memory_output& operator=(const memory_output&) = delete;
    ~memory_output()
    {
        if (file)
            std::fclose(file);
        std::free(bytes);
    }
    std::string close()
    {
        // bytes and size are sure to be current only after a flush or a close, so the close comes
        // before the string is built. The null pointer then keeps the destructor from closing
        // again; call this once.
        std::fclose(file);
        file = nullptr;
        return std::string(bytes, size);
    }
};

// Keeps what one input leaves in the modules from reaching the next. Callers close wav_file
// themselves before the second call.
void reset_decoder()
{
    reset_wav_reader();
    reset_sample_stream();
    reset_run_table();
    reset_output_files();
    reset_record_outputs();
    reset_grab_run();
    decoded_records = &listed_at_once();
}

// raw_file overrides the other flags. For example, input 12 41 42 has looped and half_rate set:
// the samples 41 42 are repeated to 65536 bytes behind a header for 22050 Hz, 8 bits and length
// 65536.
std::vector<std::uint8_t> recording_of(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return {};
    std::uint8_t mode = data[0];
    std::vector<std::uint8_t> samples(data + 1, data + size);
    if (mode & wav_mode::raw_file)
        return samples;
    if (mode & wav_mode::looped && !samples.empty()) {
        std::size_t pattern = samples.size();
        samples.resize(wav_mode::loop_size);
        // Reads from the part already filled: with a pattern of 3, sample 7 copies sample 4,
        // itself a copy of sample 1.
        for (std::size_t i = pattern; i < samples.size(); ++i)
            samples[i] = samples[i - pattern];
    }
    std::uint32_t rate = mode & wav_mode::half_rate ? 22050 : 44100;
    std::uint32_t bits = mode & wav_mode::sixteen_bits ? 16 : 8;
    std::uint32_t declared = mode & wav_mode::length_unstated ? 0 : static_cast<std::uint32_t>(samples.size());
    std::string header = wav_header(rate, static_cast<std::uint16_t>(bits), declared);
    samples.insert(samples.begin(), header.begin(), header.end());
    return samples;
}

// The listing line of the record just read from the image, field by field:
// "leader count bytes... checksum verdict".
const char* check_listing_line(const std::string& line)
{
    std::istringstream fields(line);
    unsigned long ms = 0, count = 0;
    fields >> ms >> count;
    // The header keeps only 16 bits of the leader, so the listed one is cut down before comparing:
    // 70000 in the listing agrees with 4464 in the chunk.
    if (!fields || count != chunk_length() || (ms & 0xFFFF) != chunk_aux())
        return "a listing line disagrees with the header of its record";
    // The leader and the count are decimal; the bytes and the checksum after them are hexadecimal.
    fields >> std::hex;
    for (unsigned long i = 0; i < count; ++i) {
        unsigned long byte = 0;
        if (!(fields >> byte) || byte != chunk_buf[i])
            return "a listing line disagrees with the bytes of its record";
    }
    unsigned long checksum = 0;
    std::string verdict, extra;
    fields >> checksum >> verdict;
    // The guard keeps length - 1 from wrapping for an empty record, which can only be listed as
    // bad. For bytes 55 55 AA the sum is AA, equal to the last byte, so the verdict must be ok.
    if (!fields || checksum != tape_checksum(std::span(chunk_buf, chunk_length() > 0 ? chunk_length() - 1 : 0)))
        return "a listing line shows a wrong checksum";
    bool ok = count > 0 && checksum == chunk_buf[count - 1];
    if (verdict != (ok ? "ok" : "bad") || fields >> extra)
        return "a listing line shows a wrong verdict";
    return nullptr;
}

// The decode writes one data chunk per record to the image and one line per
// record to the listing, in step.
const char* check_records(const std::string& image, const std::string& listing)
{
    // getline would accept an unterminated last line just as well, so the missing newline has to
    // be looked for here.
    if (!listing.empty() && listing.back() != '\n')
        return "the listing ends inside a line";
    std::FILE* in = read_stream(image.data(), image.size());
    std::istringstream lines(listing);
    std::string line;
    const char* broken = nullptr;
    for (;;) {
        // Taken before the read, because a failed read may already have consumed part of a chunk.
        // Only a start equal to the image size means that the image ended between chunks.
        long start = std::ftell(in);
        chunk_status status = read_chunk(in);
        if (status == chunk_status::end) {
            if (start != static_cast<long>(image.size()))
                broken = "the image ends inside a chunk";
            else if (std::getline(lines, line))
                broken = "the listing has a line without a record in the image";
            break;
        }
        if (status != chunk_status::read || !chunk_is("data") || chunk_length() >= sample_tbl_size)
            broken = "the image holds a chunk that no record can give";
        else if (!std::getline(lines, line))
            broken = "a record of the image has no line in the listing";
        else
            broken = check_listing_line(line);
        if (broken)
            break;
    }
    std::fclose(in);
    return broken;
}

const char* decode_and_check()
{
    if ((sample_rate != 44100 && sample_rate != 22050) || (bits_per_sample != 8 && bits_per_sample != 16))
        return "the header reader accepted an unsupported format";
    // Opened once and kept open for later inputs; it swallows the FSK table, which is produced but
    // not checked.
    static std::FILE* discard = std::fopen("/dev/null", "w");
    if (discard == nullptr)
        std::abort();
    memory_output image, listing;
    print_diagnostics = write_fsk_table = first_fsk_line = 1;
    fsk_file = discard;
    // The decoder only borrows these streams: listing and image own them and close them below,
    // after which nothing may be written through the globals.
    hex_file = listing.file;
    cas_file = image.file;
    decode_samples();
    std::fflush(discard);
    return check_records(image.close(), listing.close());
}

// Where the chunk at pos must end, from the bytes themselves; 0 when even the
// header does not fit.
std::size_t chunk_end_in(const std::uint8_t* data, std::size_t size, std::size_t pos)
{
    // Needs pos <= size, or the subtraction wraps. The end returned may lie beyond size, which the
    // caller tests; 0 is free to mean failure because a header that fits always ends later than 0.
    if (size - pos < sizeof(chunk_header))
        return 0;
    std::size_t length = data[pos + 4] | static_cast<std::size_t>(data[pos + 5]) << 8;
    return pos + sizeof(chunk_header) + length;
}

// The chunk just read, written back, must give the bytes it was read from.
bool writes_back_as_read(const std::uint8_t* original)
{
    char type[4];
    std::memcpy(type, chunk_hdr.type, sizeof type);
    memory_output out;
    bool written = write_chunk(out.file, type, static_cast<std::uint16_t>(chunk_aux()),
                               static_cast<std::uint16_t>(chunk_length()));
    std::string bytes = out.close();
    // The size is compared first, so memcmp reads no more of the original than the chunk covers.
    return written && bytes.size() == sizeof(chunk_header) + chunk_length() &&
           std::memcmp(bytes.data(), original, bytes.size()) == 0;
}

// The caller has already established that the whole chunk lies inside data, so nothing here checks
// bounds. The raw header is compared first, then the accessors' view of it, then the payload.
const char* check_chunk(const std::uint8_t* data, std::size_t pos, chunk_status status)
{
    if (std::memcmp(&chunk_hdr, data + pos, sizeof(chunk_header)) != 0)
        return "the header read is not the one in the image";
    std::uint32_t length = data[pos + 4] | static_cast<std::uint32_t>(data[pos + 5]) << 8;
    std::uint32_t aux = data[pos + 6] | static_cast<std::uint32_t>(data[pos + 7]) << 8;
    char type[5] = {};
    std::memcpy(type, data + pos, 4);
    if (chunk_length() != length || chunk_aux() != aux || !chunk_is(type))
        return "the header fields disagree with the header bytes";
    // No payload is compared for such a chunk; only the claim that it exceeds the buffer is
    // tested.
    if (status == chunk_status::too_long)
        return length > chunk_buf_size ? nullptr : "a chunk that fits was reported too long";
    if (length > chunk_buf_size)
        return "a chunk longer than the buffer was read into it";
    if (std::memcmp(chunk_buf, data + pos + sizeof(chunk_header), length) != 0)
        return "the payload read is not the one in the image";
    if (!writes_back_as_read(data + pos))
        return "a chunk read does not write back as it was";
    return nullptr;
}

// pos advances by the length bytes in data, not by what the reader reports, so a reader that loses
// its place is noticed. With an 8-byte header declaring 4 payload bytes in a 10-byte input, the
// chunk would end at 12, so only the end status is right.
const char* check_image(std::FILE* image, const std::uint8_t* data, std::size_t size)
{
    std::size_t pos = 0;
    for (;;) {
        std::size_t end = chunk_end_in(data, size, pos);
        chunk_status status = read_chunk(image);
        if (status == chunk_status::end) {
            if (end != 0 && end <= size)
                return "a whole chunk was reported as the end of the image";
            // The end must be lasting: a second read has to report it too.
            return read_chunk(image) == chunk_status::end ? nullptr : "the image went on after its end";
        }
        if (end == 0 || end > size)
            return "a chunk cut short was reported whole";
        if (const char* broken = check_chunk(data, pos, status))
            return broken;
        pos = end;
        // Holds for a chunk that was too long as well: its payload must have been passed over.
        if (std::ftell(image) != static_cast<long>(pos))
            return "the image does not stand after the chunk just read";
    }
}

std::vector<std::string> split_at_nul(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> args{"tapegrab"};
    if (size == 0)
        return args;
    const char* text = reinterpret_cast<const char*>(data);
    std::size_t start = 0;
    // Runs one step past the last byte so that the final piece is added without a NUL after it.
    // Empty pieces are kept: a, NUL, NUL, b gives "a", "" and "b".
    for (std::size_t i = 0; i <= size; ++i)
        if (i == size || text[i] == '\0') {
            args.emplace_back(text + start, i - start);
            start = i + 1;
        }
    return args;
}

// Keeps the name inside the working directory; a switch stays as it is, and
// a plain argument stays plain.
void keep_in_working_directory(std::string& arg)
{
    if (is_switch_argument(arg.c_str()))
        return;
    if (arg[0] == '/')
        arg = "." + arg;
    // The search resumes at the same place, so longer runs are broken up too: "...." becomes
    // "._.." and then "._._".
    for (std::size_t dots = arg.find(".."); dots != std::string::npos; dots = arg.find("..", dots))
        arg[dots + 1] = '_';
}

bool readable(const std::string& name) { return access(name.c_str(), R_OK) == 0; }

// What the scan must have made of the arguments: it stops at a "?" in a
// switch argument and at a first plain argument that names no readable file.
const char* check_scan(const std::vector<std::string>& args, scan_outcome outcome, int plain)
{
    scan_outcome expected = scan_outcome::done;
    int expected_plain = 0;
    bool diagnostics = false, fsk = false, opened = false;
    // A second model of the scan, ending where the real one must: once expected changes, later
    // arguments count for nothing.
    for (std::size_t i = 1; i < args.size() && expected == scan_outcome::done; ++i) {
        const std::string& arg = args[i];
        if (is_switch_argument(arg.c_str())) {
            // Letters before the "?" still take effect: "/d?f" turns diagnostics on, leaves the
            // FSK table off and ends in usage.
            for (std::size_t c = 0; c < arg.size() && arg[c] != '?'; ++c) {
                diagnostics = diagnostics || arg[c] == 'd' || arg[c] == 'D';
                fsk = fsk || arg[c] == 'f' || arg[c] == 'F';
            }
            if (arg.find('?') != std::string::npos)
                expected = scan_outcome::usage;
            continue;
        }
        // Only the first plain argument is opened; later ones are just counted. One that cannot be
        // opened is counted too.
        if (++expected_plain == 1) {
            opened = readable(arg) || readable(upper_case_file_part(arg));
            if (!opened)
                expected = scan_outcome::cannot_open;
        }
    }
    if (outcome != expected)
        return "the scan ended with the wrong outcome";
    if (plain != expected_plain)
        return "the scan counted the plain arguments wrongly";
    if ((print_diagnostics != 0) != diagnostics || (write_fsk_table != 0) != fsk)
        return "the scan set the wrong switches";
    if ((wav_file != nullptr) != opened)
        return "the scan opened the wrong file";
    return nullptr;
}

}  // namespace

const char* fuzz_wav_decode(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> file = recording_of(data, size);
    // An empty input gets no header either, so its rejection is no failure.
    bool header_built = size > 0 && !(data[0] & wav_mode::raw_file);
    reset_decoder();
    std::unique_ptr<run_entry[]> table(new run_entry[sample_tbl_room]);
    run_room = sample_tbl = table.get();
    wav_file = read_stream(file.data(), file.size());

    const char* broken = nullptr;
    if (read_wav_header())
        broken = decode_and_check();
    else if (header_built)
        broken = "the header reader rejected a well-formed header";

    std::fclose(wav_file);
    reset_decoder();
    // The table is freed on return, so the globals must not go on pointing at it.
    run_room = sample_tbl = nullptr;
    return broken;
}

const char* fuzz_cas_read(const std::uint8_t* data, std::size_t size)
{
    std::FILE* image = read_stream(data, size);
    const char* broken = check_image(image, data, size);
    std::fclose(image);
    return broken;
}

const char* fuzz_command_line(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> args = split_at_nul(data, size);
    for (std::size_t i = 1; i < args.size(); ++i)
        keep_in_working_directory(args[i]);
    // Taken only after the names are final, since changing a string can move its text and leave
    // its pointer stale.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    reset_decoder();
    // Never a valid count, so a scan that forgets to store one is caught.
    int plain = -1;
    scan_outcome outcome = scan_arguments(static_cast<int>(args.size()), argv.data(), &plain);
    const char* broken = check_scan(args, outcome, plain);
    if (wav_file)
        std::fclose(wav_file);
    reset_decoder();
    return broken;
}
