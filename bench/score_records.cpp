// Scores a decode of generated records against the records themselves:
// prints "exact wrong_ok", the records that came back byte for byte and called
// ok, and the readings called ok that are on no record of the tape.
//   score_records N SEED image TAPE.cas TAPE.hex   tapegrab's image and listing
//   score_records N SEED stream BYTES               a modem's stream of bytes, in
//       which a reading called ok is any 132 bytes that begin 55 55 and whose checksum holds
#include "record_verdict.h"
#include "tape_synth.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using bytes = std::vector<std::uint8_t>;

std::vector<std::string> listing_lines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bytes file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 5 || (std::string_view(argv[3]) == "image" ? argc != 6 : argc != 5)) {
        std::fprintf(stderr, "usage: score_records N SEED image TAPE.cas TAPE.hex | stream BYTES\n");
        return 2;
    }
    std::vector<tape_record> source = generated_records(static_cast<std::uint32_t>(std::atol(argv[1])),
                                                        static_cast<std::uint32_t>(std::atol(argv[2])));
    // Kept as strings: the comparison of byte vectors trips a false warning of GCC 12.
    auto key = [](const bytes& b) { return std::string(b.begin(), b.end()); };
    std::set<std::string> on_tape;
    for (const tape_record& r : source)
        on_tape.insert(key(r.bytes));

    std::vector<bytes> called_ok;
    if (std::string_view(argv[3]) == "image") {
        std::vector<tape_record> image = records_of_image(argv[4]);
        std::vector<std::string> listing = listing_lines(argv[5]);
        for (std::size_t i = 0; i < image.size() && i + 1 < listing.size(); ++i)
            if (listing[i + 1].ends_with(" ok"))
                called_ok.push_back(image[i].bytes);
    } else {
        const bytes stream = file_bytes(argv[4]);
        const std::size_t length = source.front().bytes.size();
        for (std::size_t at = 0; at + length <= stream.size(); ++at) {
            bytes window(stream.begin() + static_cast<std::ptrdiff_t>(at),
                         stream.begin() + static_cast<std::ptrdiff_t>(at + length));
            if (sync_data_and_checksum_hold(window))
                called_ok.push_back(std::move(window));
        }
    }
    std::set<std::string> exact;
    std::size_t wrong = 0;
    for (const bytes& b : called_ok) {
        if (on_tape.count(key(b)))
            exact.insert(key(b));
        else
            ++wrong;
    }
    std::printf("%zu %zu\n", exact.size(), wrong);
    return 0;
}
