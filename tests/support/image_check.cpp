/*
 * Scores a decoded cassette image against the records that were put on tape. Records are matched
 * by their bytes alone, through a map from content to source position; that position then gives
 * the order on tape and the leader to compare with.
 */
#include "image_check.h"

#include "run_program.h"

#include <cmath>
#include <map>

image_outcome compare_image(const std::vector<tape_record>& source, const std::vector<double>& source_leader_ms,
                            const std::string& cas_path, const std::string& hex_path)
{
    image_outcome o;
    auto key = [](const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); };
    std::map<std::string, std::size_t> where;
    // Of source records with equal bytes only the last position is kept; a second copy in the
    // image then counts as a duplicate.
    for (std::size_t i = 0; i < source.size(); ++i)
        where[key(source[i].bytes)] = i;
    const std::vector<tape_record> image = records_of_image(cas_path);
    const std::vector<std::string> listing = lines_of(read_file(hex_path));
    std::vector<bool> seen(source.size(), false);
    bool any = false;
    std::size_t last = 0;
    for (std::size_t i = 0; i < image.size(); ++i) {
        // A listing that is too short leaves the remaining chunks not ok.
        const bool ok = i + 1 < listing.size() && listing[i + 1].ends_with(" ok");
        auto found = where.find(key(image[i].bytes));
        if (found == where.end()) {
            ++(ok ? o.wrong_ok : o.other);
            continue;
        }
        const std::size_t j = found->second;
        if (seen[j]) {
            ++o.duplicates;
            continue;
        }
        seen[j] = true;
        ++o.exact;
        o.exact_ok += ok;
        // Compared with the previous first copy only: the order 0, 2, 1, 3 counts one.
        o.out_of_order += any && j < last;
        last = j;
        any = true;
        // source_leader_ms needs an entry above 0 for each matched source record.
        o.worst_leader = std::max(o.worst_leader, std::abs(image[i].leader_ms - source_leader_ms[j]) / source_leader_ms[j]);
    }
    return o;
}

std::vector<double> leaders_ms(const std::vector<rendered_record>& timeline, std::uint32_t rate)
{
    std::vector<double> ms;
    for (const rendered_record& r : timeline)
        ms.push_back(1000.0 * static_cast<double>(r.mark_before) / rate);
    return ms;
}
