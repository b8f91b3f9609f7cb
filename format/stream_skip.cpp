/*
 * Drains the stream through a fixed stack buffer until n bytes are gone or one read falls short.
 */
#include "stream_skip.h"

bool skip_stream_bytes(std::FILE* stream, std::uint64_t n)
{
    std::uint8_t scratch[4096];
    while (n > 0) {
        std::size_t want = n < sizeof scratch ? static_cast<std::size_t>(n) : sizeof scratch;
        if (std::fread(scratch, 1, want, stream) != want)
            return false;
        n -= want;
    }
    return true;
}
