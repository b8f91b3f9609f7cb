/*
 * Renders a cassette image into a sound output in two passes over its chunks. The first pass only
 * counts samples, because the output must know its length when it opens; the second feeds the same
 * chunks to a fresh renderer and writes the sound block by block. Both passes use walk_chunks(),
 * which leaves each chunk in one shared buffer that the chunk_ functions read, so a chunk must be
 * used up before the next is read. The checks that can refuse the image or the output name come
 * before the output is opened.
 */
#include "image_rendering.h"

#include "cas_image.h"
#include "file_names.h"
#include "sound_output.h"
#include "tape_renderer.h"
#include "terminal_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The most samples taken from the renderer at once, so the sample buffer stays this small however
// long the tape is.
constexpr std::size_t block_samples = 8192;
constexpr std::uint32_t chunk_header_size = sizeof(chunk_header);

// The leader as it will sound: a chunk asking for 20000 ms under a cap of 3000 is shown as 3000.
unsigned long leader_shown(const render_settings& settings)
{
    return std::min(chunk_aux(), settings.leader_cap_ms);
}

// One line on standard error for the chunk just given to the renderer.
void show_chunk(chunk_kind kind, const tape_renderer& renderer, const render_settings& settings,
                std::uint64_t offset)
{
    unsigned long at = static_cast<unsigned long>(offset);
    switch (kind) {
    case chunk_kind::description:
        if (chunk_length() > 0)
            std::fprintf(stderr, "%s\n", shown(chunk_text(), stderr).c_str());
        break;
    case chunk_kind::baud:
        // The rate is asked of the renderer, which has already taken the chunk, so both messages
        // give the rate now in force.
        if (chunk_aux() == 0)
            std::fprintf(stderr, "tapewav: warning: \"baud\" chunk at offset %lu gives no rate, %lu baud kept\n", at,
                         static_cast<unsigned long>(renderer.baud()));
        else
            std::fprintf(stderr, "Setting baudrate to %lu baud.\n", static_cast<unsigned long>(renderer.baud()));
        break;
    case chunk_kind::data:
        std::fprintf(stderr, "Leader %lu milliseconds, record of %lu byte%s at %lu baud.\n", leader_shown(settings),
                     static_cast<unsigned long>(chunk_length()), chunk_length() == 1 ? "" : "s",
                     static_cast<unsigned long>(renderer.baud()));
        break;
    case chunk_kind::fsk:
        // Each tone run takes two bytes of the chunk, so 10 bytes are 5 runs.
        std::fprintf(stderr, "Leader %lu milliseconds, %lu tone runs.\n", leader_shown(settings),
                     static_cast<unsigned long>(chunk_length() / 2));
        break;
    case chunk_kind::unknown:
        std::fprintf(stderr, "tapewav: warning: chunk \"%s\" at offset %lu makes no sound, passed over\n",
                     chunk_type_text().c_str(), at);
        break;
    }
}

int refuse_image(const wav_request& request)
{
    std::fprintf(stderr, "tapewav: %s: not a cassette image\n", shown(request.image, stderr).c_str());
    return 255;
}

bool same_file_as_output(const wav_request& request, std::FILE* image)
{
    // Standard output has no path to compare, so device and inode decide. That catches a shell
    // redirection that appends to the image. If either fstat() fails, the files count as
    // different.
    if (request.output != "-")
        return is_same_file(request.output, image);
    struct stat in, out;
    return fstat(fileno(image), &in) == 0 && fstat(STDOUT_FILENO, &out) == 0 && in.st_dev == out.st_dev &&
           in.st_ino == out.st_ino;
}

// Reads the image from its start, handing each chunk read whole or passed
// over to take with its offset; *end is where the chunks ended. False after a
// failed read, errno telling why: a dying disk is no end of the tape.
template <class Take>
bool walk_chunks(std::FILE* image, Take take, std::uint64_t* end)
{
    // The image is read more than once through the same stream: render_image() has already taken
    // the first chunk, and the counting pass goes to the end.
    std::rewind(image);
    std::uint64_t offset = 0;
    for (chunk_status status; (status = read_chunk(image)) != chunk_status::end;) {
        if (status == chunk_status::failed)
            return false;
        take(status, offset);
        // Counts from the lengths in the headers, so chunks passed over move the offset as well.
        // When the image breaks off inside a chunk, the offset stays at that chunk's beginning.
        offset += chunk_header_size + chunk_length();
    }
    *end = offset;
    return true;
}

// Hands the renderer views into the shared chunk buffer, not copies. The type is given with its
// length of 4, so it needs no terminating zero.
chunk_kind start_chunk_read(tape_renderer& renderer)
{
    return renderer.start_chunk(std::string_view(chunk_hdr.type, 4), static_cast<std::uint16_t>(chunk_aux()),
                                std::span(chunk_buf, chunk_length()));
}

// How many samples the image renders into: the form of a long WAV file is
// chosen before anything is written.
bool rendering_length(std::FILE* image, const render_settings& settings, std::uint64_t* samples)
{
    // A renderer of its own, with the same settings, so that counting leaves no state behind for
    // the real pass. The calls must come in the same order as there: start a chunk, use up its
    // samples, and end the tape last. Otherwise the count would not match what is written.
    tape_renderer counter(settings);
    *samples = 0;
    std::uint64_t end = 0;
    bool read = walk_chunks(
        image,
        [&](chunk_status status, std::uint64_t) {
            // A chunk that is too long adds nothing here, just as the real pass leaves it out.
            if (status == chunk_status::read) {
                start_chunk_read(counter);
                *samples += counter.skip();
            }
        },
        &end);
    if (!read)
        return false;
    // Ending the tape may bring out further samples, which belong to the length too.
    counter.end_tape();
    *samples += counter.skip();
    return true;
}

int report_read_failure(const wav_request& request)
{
    // Saved first, since preparing and printing the message may change errno.
    int error = errno;
    std::fprintf(stderr, "tapewav: cannot read %s: %s\n", shown(request.image, stderr).c_str(), std::strerror(error));
    return 255;
}

}  // namespace

int render_image(const wav_request& request)
{
    sound_output output(request.output, request.settings.rate, request.bits);
    if (output.to_standard_output() && isatty(STDOUT_FILENO))
        usage_error("standard output is a terminal: send the sound to a file or a pipe");

    // A FIFO or a device is refused unopened: opening one alone can wait for ever.
    struct stat named;
    // A failed stat() is not reported here: fopen() then fails in its turn and gives the reason.
    if (stat(request.image.c_str(), &named) == 0 && !S_ISREG(named.st_mode))
        return refuse_image(request);
    std::FILE* image = std::fopen(request.image.c_str(), "rb");
    if (!image) {
        int error = errno;
        std::fprintf(stderr, "tapewav: cannot open %s: %s\n", shown(request.image, stderr).c_str(),
                     std::strerror(error));
        return 255;
    }
    struct stat image_stat;
    // Asked again of the open file, because the name may have come to mean another file since the
    // first look. The size found here serves the check for a broken-off image below.
    if (fstat(fileno(image), &image_stat) != 0 || !S_ISREG(image_stat.st_mode))
        return refuse_image(request);
    chunk_status first = read_chunk(image);  // a cassette image begins with its description
    if (first == chunk_status::failed)
        return report_read_failure(request);
    if (first == chunk_status::end || !chunk_is("FUJI"))
        return refuse_image(request);
    // Has to come before output.open(), since writing would destroy the image still being read.
    if (same_file_as_output(request, image)) {
        std::fprintf(stderr, "tapewav: %s is the cassette image itself, not overwritten\n",
                     output.to_standard_output() ? "standard output" : shown(request.output, stderr).c_str());
        return 255;
    }
    // tapegrab side1.wav, then tapewav side1.cas: the default name is the original recording's.
    struct stat existing;
    // lstat() looks at the name itself, so even a symbolic link that leads nowhere counts as
    // existing.
    if (!request.output_named && lstat(request.output.c_str(), &existing) == 0) {
        std::string out = shown(request.output, stderr), in = shown(request.image, stderr);
        std::fprintf(stderr, "tapewav: %s exists, perhaps the recording this image was made from; "
                             "name the output to replace it: tapewav %s %s\n",
                     out.c_str(), in.c_str(), out.c_str());
        return 255;
    }

    std::uint64_t samples = 0;
    if (!rendering_length(image, request.settings, &samples))
        return report_read_failure(request);
    output.open(samples);
    tape_renderer renderer(request.settings);
    std::vector<double> block(block_samples);
    auto play = [&] {
        // Runs until the renderer has nothing left of the current chunk. With full blocks, 20000
        // samples go out as 8192, 8192 and 3616, and the next call returns 0.
        for (std::size_t n; (n = renderer.render(block)) > 0;)
            output.write(std::span(block).first(n));
    };
    std::uint64_t end = 0;
    bool read = walk_chunks(
        image,
        [&](chunk_status status, std::uint64_t offset) {
            if (status == chunk_status::too_long) {
                std::fprintf(stderr,
                             "tapewav: warning: chunk \"%s\" at offset %lu is longer than 8192 bytes, passed over\n",
                             chunk_type_text().c_str(), static_cast<unsigned long>(offset));
                return;
            }
            // The chunk is started before show_chunk() runs, being its argument, so a new baud
            // rate already appears in the line. The sound must be played before returning, as the
            // next read overwrites the chunk buffer.
            show_chunk(start_chunk_read(renderer), renderer, request.settings, offset);
            play();
        },
        &end);
    if (!read)
        return report_read_failure(request);
    // Bytes remain that form no whole chunk: in a file of 1000 bytes whose last whole chunk ends
    // at 900, the warning names offset 900. What came before is still rendered.
    if (end < static_cast<std::uint64_t>(image_stat.st_size))
        std::fprintf(stderr, "tapewav: warning: the image ends inside the chunk at offset %lu, which is not rendered\n",
                     static_cast<unsigned long>(end));
    std::fclose(image);

    // The order matters: ending the tape releases its last samples, play() writes them, and only
    // then is the output committed. A read failure above returns without reaching the commit.
    renderer.end_tape();
    play();
    output.commit();
    // The length follows from the samples rendered: 441000 at 44100 Hz are shown as 10.0 seconds.
    std::fprintf(stderr, "Wrote %s: %.1f seconds of tape.\n",
                 output.to_standard_output() ? "standard output" : shown(output.name(), stderr).c_str(),
                 static_cast<double>(renderer.samples_rendered()) / request.settings.rate);
    return 0;
}
