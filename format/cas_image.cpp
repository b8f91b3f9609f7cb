/*
 * Moves chunks between an image and the single shared buffer, chunk. A caller fills chunk_buf
 * before write_chunk(), which adds the header; read_chunk() overwrites both, and the accessors
 * decode whatever header and payload stand there. Their answers therefore hold only until the next
 * read or write.
 */
#include "cas_image.h"

#include "stream_skip.h"

#include <cstddef>
#include <cstring>

chunk_block chunk;

static bool cut_short;  // the last read_chunk() found a chunk cut short

static_assert(sizeof(chunk_header) == 8);
// Padding between header and payload would end up in the image, since both go out in one fwrite().
static_assert(offsetof(chunk_block, buf) == sizeof(chunk_header));

// length must not exceed chunk_buf_size, or fwrite() would run past chunk. A length of 300 is
// stored as 0x2C, 0x01.
bool write_chunk(std::FILE* image, const char* type, std::uint16_t aux, std::uint16_t length)
{
    std::memcpy(chunk_hdr.type, type, 4);
    chunk_hdr.length[0] = static_cast<std::uint8_t>(length & 0xFF);
    chunk_hdr.length[1] = static_cast<std::uint8_t>(length >> 8);
    chunk_hdr.aux[0] = static_cast<std::uint8_t>(aux & 0xFF);
    chunk_hdr.aux[1] = static_cast<std::uint8_t>(aux >> 8);
    std::size_t block = sizeof(chunk_header) + length;
    return std::fwrite(&chunk, 1, block, image) == block;
}

std::uint32_t chunk_length()
{
    return chunk_hdr.length[0] | static_cast<std::uint32_t>(chunk_hdr.length[1]) << 8;
}

std::uint32_t chunk_aux()
{
    return chunk_hdr.aux[0] | static_cast<std::uint32_t>(chunk_hdr.aux[1]) << 8;
}

bool chunk_is(const char* type)
{
    return std::memcmp(chunk_hdr.type, type, 4) == 0;
}

std::string chunk_text()
{
    const char* text = reinterpret_cast<const char*>(chunk_buf);
    return std::string(text, strnlen(text, chunk_length()));
}

std::string chunk_type_text()
{
    std::string type(chunk_hdr.type, 4);
    for (char& c : type)
        if (c < ' ' || c > '~')
            c = '?';
    return type;
}

// A read that came up short: a failed read, or the end of the image, inside a
// chunk when partial.
static chunk_status short_read(std::FILE* image, bool partial)
{
    // A failed read leaves cut_short false.
    if (std::ferror(image))
        return chunk_status::failed;
    cut_short = partial;
    return chunk_status::end;
}

chunk_status read_chunk(std::FILE* image)
{
    cut_short = false;
    std::size_t header = std::fread(&chunk_hdr, 1, sizeof chunk_hdr, image);
    // Zero bytes is the ordinary end after the last chunk; 1 to 7 mean a header cut short.
    if (header != sizeof chunk_hdr)
        return short_read(image, header > 0);
    std::uint32_t length = chunk_length();
    // The length field reaches 65535, the buffer holds 8192.
    if (length > chunk_buf_size)
        return skip_stream_bytes(image, length) ? chunk_status::too_long : short_read(image, true);
    if (length > 0 && std::fread(chunk_buf, 1, length, image) != length)
        return short_read(image, true);
    return chunk_status::read;
}

bool image_cut_short()
{
    return cut_short;
}
