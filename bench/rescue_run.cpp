// Runs the rescue decoder over a recording and lists what it found: one line
// per record (its start in seconds, its leader, its byte count, ok or bad,
// its bytes in hex), then a count. The benchmark times it.
#include "rescue_decoder.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: rescue_run RECORDING\n");
        return 2;
    }
    sound_reader reader(argv[1]);
    std::vector<rescued_record> records;
    if (reader.is_open())
        records = rescue_recording(reader);
    if (!reader.error().empty()) {
        std::fprintf(stderr, "%s\n", reader.error().c_str());
        return 255;
    }
    unsigned long ok = 0;
    for (const rescued_record& record : records) {
        std::printf("%.4f %lu %zu %s", record.seconds, static_cast<unsigned long>(record.leader_ms),
                    record.bytes.size(), record.good ? "ok" : "bad");
        for (std::uint8_t b : record.bytes)
            std::printf(" %.2x", b);
        std::printf("\n");
        ok += record.good;
    }
    std::printf("%zu records, %lu ok\n", records.size(), ok);
    return 0;
}
