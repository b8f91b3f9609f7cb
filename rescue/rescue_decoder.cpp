#include "rescue_decoder.h"

#include "record_verdict.h"

#include <algorithm>
#include <span>

namespace {

constexpr std::size_t block_frames = 16384;
constexpr double same_record_seconds = 0.01;  // readings of one record on different channels start this close

struct reading {
    rescued_record record;
    std::size_t candidate;  // the demodulator that read it
};

// One record per cluster of readings that start at the same place: the first
// verified reading, else the first whose sync bytes, data and checksum hold, else
// the first heard as tape, else the first. Verified readings that differ leave it in doubt.
std::vector<rescued_record> pick_readings(std::vector<reading> readings)
{
    std::stable_sort(readings.begin(), readings.end(),
                     [](const reading& a, const reading& b) { return a.record.seconds < b.record.seconds; });
    auto rank = [](const rescued_record& r) {
        return verified(r.bytes, r.doubt) ? 0 : sync_data_and_checksum_hold(r.bytes) ? 1 : r.sounds_like_tape ? 2 : 3;
    };
    std::vector<rescued_record> records;
    for (std::size_t first = 0; first < readings.size();) {
        std::size_t end = first + 1;
        while (end < readings.size() && readings[end].record.seconds - readings[first].record.seconds < same_record_seconds)
            ++end;
        const auto cluster = std::span(readings).subspan(first, end - first);
        auto better = [&](const reading& a, const reading& b) {
            return rank(a.record) != rank(b.record) ? rank(a.record) < rank(b.record) : a.candidate < b.candidate;
        };
        reading& chosen = *std::min_element(cluster.begin(), cluster.end(), better);
        for (const reading& r : cluster)
            if (verified(r.record.bytes, r.record.doubt) && r.record.bytes != chosen.record.bytes)
                chosen.record.doubt = reading_doubt::readings_differ;
        records.push_back(std::move(chosen.record));
        first = end;
    }
    return records;
}

}  // namespace

std::vector<rescued_record> rescue_readings(sound_reader& reader)
{
    const unsigned channels = reader.channels();
    const std::size_t candidates = channels > 1 ? channels + 1 : 1;
    std::vector<rescue_demodulator> demodulators;
    demodulators.reserve(candidates);
    for (std::size_t i = 0; i < candidates; ++i)
        demodulators.emplace_back(reader.sample_rate());

    std::vector<float> frames(block_frames * channels);
    std::vector<float> signal(block_frames);
    std::vector<std::vector<rescued_record>> found(candidates);
    for (std::size_t count; (count = reader.read(frames)) > 0;) {
        if (channels == 1) {
            demodulators[0].push(std::span(frames).first(count), found[0]);
            continue;
        }
        for (std::size_t c = 0; c < candidates; ++c) {
            for (std::size_t i = 0; i < count; ++i) {
                const float* frame = &frames[i * channels];
                if (c < channels) {
                    signal[i] = frame[c];
                } else {
                    float sum = 0;
                    for (unsigned ch = 0; ch < channels; ++ch)
                        sum += frame[ch];
                    signal[i] = sum / static_cast<float>(channels);
                }
            }
            demodulators[c].push(std::span(signal).first(count), found[c]);
        }
    }
    std::vector<reading> readings;
    for (std::size_t c = 0; c < candidates; ++c) {
        const std::size_t before_end = found[c].size();
        demodulators[c].finish(found[c]);
        if (reader.cut_short())
            for (std::size_t i = before_end; i < found[c].size(); ++i)
                found[c][i].doubt = reading_doubt::cut_short;
        for (rescued_record& record : found[c])
            readings.push_back({std::move(record), c});
    }
    return pick_readings(std::move(readings));
}

void rescue_recording(sound_reader& reader, record_sink& sink)
{
    for (rescued_record& r : rescue_readings(reader)) {
        decoded_record record;
        record.leader_start = r.leader_start;
        record.first_start_bit = r.position;
        record.end = r.end;
        record.leader_ms = r.leader_ms;
        record.bit_rate = r.bit_rate;
        record.bytes = std::move(r.bytes);
        record.reader = record_reader::rescue_decoder;
        record.doubt = r.doubt;
        record.sounds_like_tape = r.sounds_like_tape;
        sink.take(std::move(record));
    }
}
