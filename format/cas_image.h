// The cassette image: a plain sequence of chunks, each an 8-byte header
// (type, length, aux; both numbers 16-bit little-endian) and its payload.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

constexpr std::uint32_t chunk_buf_size = 8192;

struct chunk_header {
    char type[4];
    std::uint8_t length[2];  // low byte first
    std::uint8_t aux[2];     // low byte first
};

// Header and payload lie back to back so that a chunk is written as one block.
struct chunk_block {
    chunk_header hdr;
    std::uint8_t buf[chunk_buf_size];
};

extern chunk_block chunk;
inline chunk_header& chunk_hdr = chunk.hdr;
inline std::uint8_t (&chunk_buf)[chunk_buf_size] = chunk.buf;

// Writes chunk_hdr, filled from the arguments, and the first `length` bytes of
// chunk_buf as one block. Returns false when the write failed.
bool write_chunk(std::FILE* image, const char* type, std::uint16_t aux, std::uint16_t length);

enum class chunk_status {
    read,      // header in chunk_hdr, payload in chunk_buf
    too_long,  // header in chunk_hdr; the payload did not fit chunk_buf and was dropped
    end,       // the image has ended, or its last chunk was cut short
    failed,    // a read failed (errno tells why): no end of the image, but a fault to report
};

// Reads the next chunk of the image.
chunk_status read_chunk(std::FILE* image);

// After read_chunk() reported the end: whether the image ended inside a chunk
// (its header or payload cut short) rather than after its last one.
bool image_cut_short();

// The header fields of the chunk just read, widened.
std::uint32_t chunk_length();
std::uint32_t chunk_aux();
bool chunk_is(const char* type);

// The payload of the chunk just read as text: up to its first NUL, never
// beyond its length (a description chunk carries no terminator).
std::string chunk_text();

// The type of the chunk just read as text, each unprintable byte shown as "?".
std::string chunk_type_text();
