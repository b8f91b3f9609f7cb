#include "image_rendering.h"

#include "cas_image.h"
#include "file_names.h"
#include "sound_output.h"
#include "tape_renderer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t block_samples = 8192;
constexpr std::uint32_t chunk_header_size = sizeof(chunk_header);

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
            std::fprintf(stderr, "%s\n", chunk_text().c_str());
        break;
    case chunk_kind::baud:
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
        std::fprintf(stderr, "Leader %lu milliseconds, %lu tone runs.\n", leader_shown(settings),
                     static_cast<unsigned long>(chunk_length() / 2));
        break;
    case chunk_kind::unknown:
        std::fprintf(stderr, "tapewav: warning: chunk \"%s\" at offset %lu makes no sound, passed over\n",
                     chunk_type_text().c_str(), at);
        break;
    }
}

// True when the image's first chunk, now read, is its description.
bool begins_with_description(std::FILE* image)
{
    chunk_status first = read_chunk(image);
    return first != chunk_status::end && chunk_is("FUJI");
}

bool same_file_as_output(const wav_request& request, std::FILE* image)
{
    if (request.output != "-")
        return is_same_file(request.output, image);
    struct stat in, out;
    return fstat(fileno(image), &in) == 0 && fstat(STDOUT_FILENO, &out) == 0 && in.st_dev == out.st_dev &&
           in.st_ino == out.st_ino;
}

}  // namespace

int render_image(const wav_request& request)
{
    sound_output output(request.output, request.settings.rate, request.bits);
    if (output.to_standard_output() && isatty(STDOUT_FILENO))
        usage_error("standard output is a terminal: send the sound to a file or a pipe");

    // A FIFO or a device is refused unopened: opening one alone can wait for ever.
    struct stat named;
    if (stat(request.image.c_str(), &named) == 0 && !S_ISREG(named.st_mode)) {
        std::fprintf(stderr, "tapewav: %s: not a cassette image\n", request.image.c_str());
        return 255;
    }
    std::FILE* image = std::fopen(request.image.c_str(), "rb");
    if (!image) {
        std::fprintf(stderr, "tapewav: cannot open %s: %s\n", request.image.c_str(), std::strerror(errno));
        return 255;
    }
    struct stat image_stat;
    if (fstat(fileno(image), &image_stat) != 0 || !S_ISREG(image_stat.st_mode) || !begins_with_description(image)) {
        std::fprintf(stderr, "tapewav: %s: not a cassette image\n", request.image.c_str());
        return 255;
    }
    if (same_file_as_output(request, image)) {
        std::fprintf(stderr, "tapewav: %s is the cassette image itself, not overwritten\n",
                     output.to_standard_output() ? "standard output" : request.output.c_str());
        return 255;
    }
    // tapegrab side1.wav, then tapewav side1.cas: the default name is the original recording's.
    struct stat existing;
    if (!request.output_named && lstat(request.output.c_str(), &existing) == 0) {
        std::fprintf(stderr, "tapewav: %s exists, perhaps the recording this image was made from; "
                             "name the output to replace it: tapewav %s %s\n",
                     request.output.c_str(), request.image.c_str(), request.output.c_str());
        return 255;
    }

    output.open();
    tape_renderer renderer(request.settings);
    std::vector<double> block(block_samples);
    auto play = [&] {
        for (std::size_t n; (n = renderer.render(block)) > 0;)
            output.write(std::span(block).first(n));
    };
    std::uint64_t offset = 0;
    for (chunk_status status = chunk_status::read; status != chunk_status::end; status = read_chunk(image)) {
        if (status == chunk_status::too_long) {
            std::fprintf(stderr, "tapewav: warning: chunk \"%s\" at offset %lu is longer than 8192 bytes, passed over\n",
                         chunk_type_text().c_str(), static_cast<unsigned long>(offset));
        } else {
            chunk_kind kind = renderer.start_chunk(std::string_view(chunk_hdr.type, 4),
                                                   static_cast<std::uint16_t>(chunk_aux()),
                                                   std::span(chunk_buf, chunk_length()));
            show_chunk(kind, renderer, request.settings, offset);
            play();
        }
        offset += chunk_header_size + chunk_length();
    }
    if (std::ferror(image)) {
        std::fprintf(stderr, "tapewav: cannot read %s: %s\n", request.image.c_str(), std::strerror(errno));
        return 255;
    }
    if (offset < static_cast<std::uint64_t>(image_stat.st_size))
        std::fprintf(stderr, "tapewav: warning: the image ends inside the chunk at offset %lu, which is not rendered\n",
                     static_cast<unsigned long>(offset));
    std::fclose(image);

    renderer.end_tape();
    play();
    output.commit();
    std::fprintf(stderr, "Wrote %s: %.1f seconds of tape.\n",
                 output.to_standard_output() ? "standard output" : output.name().c_str(),
                 static_cast<double>(renderer.samples_rendered()) / request.settings.rate);
    return 0;
}
