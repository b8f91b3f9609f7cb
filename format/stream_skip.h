// Passing over a stretch of a stream that is read, not seeked: a FIFO or a
// pipe holds recordings and images as well as a file does.
#pragma once

#include <cstdint>
#include <cstdio>

// Reads and drops n bytes in small reads, so nothing large is held; false
// when the stream ends or fails first.
bool skip_stream_bytes(std::FILE* stream, std::uint64_t n);
