// A cassette image and its listing held against the records they should
// hold: how many came back exactly, how many were called ok, what is in it
// besides them.
#pragma once

#include "tape_synth.h"

#include <string>
#include <vector>

struct image_outcome {
    unsigned exact = 0;         // source records found in the image byte for byte (first copies)
    unsigned exact_ok = 0;      // of those, listed ok
    unsigned wrong_ok = 0;      // data chunks listed ok that hold no source record
    unsigned other = 0;         // further data chunks, listed bad
    unsigned duplicates = 0;    // second copies of a source record
    unsigned out_of_order = 0;  // source records found before one that precedes them on tape
    double worst_leader = 0;    // the largest leader error of an exact record, a share of its leader
};

// source_leader_ms: each source record's leader as rendered (the timeline's
// mark before it); the listing's line i + 1 belongs to the image's data chunk i.
image_outcome compare_image(const std::vector<tape_record>& source, const std::vector<double>& source_leader_ms,
                            const std::string& cas_path, const std::string& hex_path);

// Each record's leader as the timeline of its rendering at rate has it.
std::vector<double> leaders_ms(const std::vector<rendered_record>& timeline, std::uint32_t rate);
