#include "rescue_decoder.h"

#include "channel_aligner.h"
#include "record_verdict.h"

#include <algorithm>
#include <span>

namespace {

constexpr std::size_t block_frames = 16384;
constexpr std::uint32_t cut_reach = 10;  // a record ending within a tenth of a second of a cut may run on past it

struct reading {
    rescued_record record;
    std::size_t candidate;  // the demodulator that read it
};

// One record per cluster of readings that overlap: the first verified reading,
// else the first whose sync bytes, data and checksum hold, else the first heard
// as tape, else the first. Verified readings that differ leave it in doubt.
std::vector<rescued_record> pick_readings(std::vector<reading> readings)
{
    std::stable_sort(readings.begin(), readings.end(),
                     [](const reading& a, const reading& b) { return a.record.position < b.record.position; });
    auto rank = [](const rescued_record& r) {
        return verified(r.bytes, r.doubt) ? 0 : sync_data_and_checksum_hold(r.bytes) ? 1 : r.sounds_like_tape ? 2 : 3;
    };
    std::vector<rescued_record> records;
    for (std::size_t first = 0; first < readings.size();) {
        std::size_t end = first + 1;
        std::uint64_t reach = readings[first].record.end;
        while (end < readings.size() && readings[end].record.position < reach)
            reach = std::max(reach, readings[end++].record.end);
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

std::vector<rescued_record> rescue_readings(sound_reader& reader, std::vector<two_tone_stretch>* stretches)
{
    const unsigned channels = reader.channels();
    const std::size_t candidates = channels > 1 ? channels + 1 : 1;
    std::vector<rescue_demodulator> demodulators;
    demodulators.reserve(candidates);
    for (std::size_t i = 0; i < candidates; ++i)
        demodulators.emplace_back(reader.sample_rate());
    std::vector<std::vector<rescued_record>> found(candidates);

    std::vector<float> frames(block_frames * channels);
    std::uint64_t frames_read = 0;
    if (channels == 1) {
        for (std::size_t count; (count = reader.read(frames)) > 0; frames_read += count)
            demodulators[0].push(std::span(frames).first(count), found[0]);
        demodulators[0].finish(found[0]);
    } else {
        // Each channel resampled, then on its own and in the mean of the channels aligned.
        std::vector<working_resampler> resamplers;
        for (unsigned c = 0; c < channels; ++c)
            resamplers.emplace_back(reader.sample_rate());
        channel_aligner aligner(channels);
        std::vector<float> signal(block_frames);
        std::vector<std::vector<float>> working(channels);
        std::vector<float> mean;
        auto take = [&](bool final) {
            const std::size_t count =
                std::min_element(working.begin(), working.end(), [](const auto& a, const auto& b) { return a.size() < b.size(); })->size();
            for (unsigned c = 0; c < channels; ++c)
                demodulators[c].push_working(std::span(working[c]).first(count), found[c]);
            mean.clear();
            aligner.push(working, count, mean);
            if (final)
                aligner.finish(mean);
            demodulators[channels].push_working(mean, found[channels]);
            for (std::vector<float>& w : working)
                w.erase(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(count));
        };
        for (std::size_t count; (count = reader.read(frames)) > 0; frames_read += count) {
            for (unsigned c = 0; c < channels; ++c) {
                for (std::size_t i = 0; i < count; ++i)
                    signal[i] = frames[i * channels + c];
                resamplers[c].push(std::span(signal).first(count), working[c]);
            }
            take(false);
        }
        for (unsigned c = 0; c < channels; ++c)
            resamplers[c].finish(working[c]);
        take(true);
        for (std::size_t c = 0; c < candidates; ++c)
            demodulators[c].finish_working(found[c]);
    }
    if (stretches)
        *stretches = demodulators.back().take_stretches();
    std::vector<reading> readings;
    for (std::size_t c = 0; c < candidates; ++c)
        for (std::size_t i = 0; i < found[c].size(); ++i) {
            // A recording that ends early leaves a record that runs to its end in doubt.
            if (reader.cut_short() && found[c][i].end + reader.sample_rate() / cut_reach >= frames_read)
                found[c][i].doubt = reading_doubt::cut_short;
            readings.push_back({std::move(found[c][i]), c});
        }
    return pick_readings(std::move(readings));
}

void rescue_recording(sound_reader& reader, record_sink& sink)
{
    std::vector<two_tone_stretch> stretches;
    for (rescued_record& r : rescue_readings(reader, &stretches)) {
        decoded_record record;
        record.first_start_bit = r.position;
        record.end = r.end;
        record.leader_ms = r.leader_ms;
        record.bit_rate = r.bit_rate;
        record.bytes = std::move(r.bytes);
        record.reader = record_reader::rescue_decoder;
        record.doubt = r.doubt;
        record.sounds_like_tape = r.sounds_like_tape;
        record.leader_start = r.leader_start;
        record.bits_mended = r.bits_mended;
        sink.take(std::move(record));
    }
    for (two_tone_stretch& stretch : stretches)
        sink.take_stretch(std::move(stretch));
}
