// The merge of rescue mode: the records of the default decode and those of
// the rescue decoder, one list in tape order. Good default records stay as
// they are; a good rescued record takes the place of the default's bad ones
// where it lies, or fills a stretch where the default found none; what
// neither reads well stays, so that nothing is lost.
#pragma once

#include "decoded_record.h"

#include <cstdint>
#include <vector>

struct merged_record {
    decoded_record record;
    bool good;  // by rescue mode's verdict
};

std::vector<merged_record> merge_records(const std::vector<decoded_record>& default_records,
                                         const std::vector<decoded_record>& rescued_records,
                                         std::uint32_t sample_rate);

// The sink of rescue mode: takes both decoders' records, then merges them.
class record_merge final : public record_sink {
public:
    void take(decoded_record record) override;
    void take_stretch(two_tone_stretch stretch) override;
    std::vector<merged_record> merged(std::uint32_t sample_rate) const;
    // The stretches of two-tone signal that overlap none of the records merged.
    std::vector<two_tone_stretch> stretches_between(const std::vector<merged_record>& records) const;

private:
    std::vector<decoded_record> default_records_;
    std::vector<decoded_record> rescued_records_;
    std::vector<two_tone_stretch> stretches_;
};
