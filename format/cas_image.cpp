#include "cas_image.h"

#include "stream_skip.h"

#include <cstddef>
#include <cstring>

chunk_block chunk;

static_assert(sizeof(chunk_header) == 8);
static_assert(offsetof(chunk_block, buf) == sizeof(chunk_header));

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

// A read that came up short: the end of the image, or a failed read.
static chunk_status cut_short(std::FILE* image)
{
    return std::ferror(image) ? chunk_status::failed : chunk_status::end;
}

chunk_status read_chunk(std::FILE* image)
{
    if (std::fread(&chunk_hdr, 1, sizeof chunk_hdr, image) != sizeof chunk_hdr)
        return cut_short(image);
    std::uint32_t length = chunk_length();
    if (length > chunk_buf_size)
        return skip_stream_bytes(image, length) ? chunk_status::too_long : cut_short(image);
    if (length > 0 && std::fread(chunk_buf, 1, length, image) != length)
        return cut_short(image);
    return chunk_status::read;
}
