#include "rescue_decoder.h"

#include "channel_aligner.h"
#include "record_verdict.h"

#include <algorithm>
#include <span>
#include <tuple>

namespace {

constexpr std::size_t block_frames = 16384;
constexpr std::uint32_t cut_reach = 10;  // a record ending within a tenth of a second of a cut may run on past it

struct reading {
    rescued_record record;
    std::size_t candidate;  // the demodulator that read it
    std::uint64_t index;    // its place among that demodulator's readings
};

// Where a reading's stretch of tape begins: its leader, or its first start bit.
std::uint64_t lead_of(const rescued_record& r)
{
    return std::min(r.leader_start, r.position);
}

// What the decode hands on, in tape order.
class reading_sink {
public:
    virtual void take(rescued_record record) = 0;
    virtual void take_stretch(two_tone_stretch stretch) = 0;
    virtual void settled_before(std::uint64_t sample) = 0;

protected:
    ~reading_sink() = default;
};

// One record for a cluster of readings that overlap: the first verified
// reading, else the first whose sync bytes, data and checksum hold, else the
// first heard as tape, else the first. Verified readings that differ leave it in doubt.
rescued_record choose(std::span<reading> cluster)
{
    auto rank = [](const rescued_record& r) {
        return verified(r.bytes, r.doubt) ? 0 : sync_data_and_checksum_hold(r.bytes) ? 1 : r.sounds_like_tape ? 2 : 3;
    };
    auto better = [&](const reading& a, const reading& b) {
        return rank(a.record) != rank(b.record) ? rank(a.record) < rank(b.record) : a.candidate < b.candidate;
    };
    reading& chosen = *std::min_element(cluster.begin(), cluster.end(), better);
    for (const reading& r : cluster)
        if (verified(r.record.bytes, r.record.doubt) && r.record.bytes != chosen.record.bytes)
            chosen.record.doubt = reading_doubt::readings_differ;
    return std::move(chosen.record);
}

// The readings of every demodulator, in tape order, a cluster of them chosen
// among once it is closed. A demodulator hands on its readings in tape order,
// none whose leader begins before that of the last one it handed on, and
// closes a stretch of other signal where the leader of a record begins: a
// cluster is closed once each has handed on a reading whose leader begins at
// or past the cluster's end, or has settled past it (a silent channel hands on
// nothing), and the tape is settled up to the earliest of those and of the
// clusters still open.
class reading_picker {
public:
    reading_picker(std::size_t candidates, std::uint32_t sample_rate)
        : frontier_(candidates, 0), counts_(candidates, 0), sample_rate_(sample_rate)
    {
    }

    // What one demodulator found since, taken out of found.
    void take(std::size_t candidate, std::vector<rescued_record>& found)
    {
        auto key = [](const reading& r) { return std::tie(r.record.position, r.candidate, r.index); };
        for (rescued_record& r : found) {
            frontier_[candidate] = std::max(frontier_[candidate], lead_of(r));
            reading added{std::move(r), candidate, counts_[candidate]++};
            auto at = std::upper_bound(pending_.begin(), pending_.end(), added,
                                       [&](const reading& a, const reading& b) { return key(a) < key(b); });
            pending_.insert(at, std::move(added));
        }
        found.clear();
    }

    // No reading still to come from one demodulator has its lead before sample.
    void settled(std::size_t candidate, std::uint64_t sample)
    {
        frontier_[candidate] = std::max(frontier_[candidate], sample);
    }

    // Hands on the clusters closed with frames of the recording read, and how far
    // the tape is settled. A cluster that a cut could doubt waits for the end:
    // final, when every cluster is closed, and where the recording was cut
    // short, a reading that runs to its end is doubted as cut short.
    void pick(reading_sink& out, std::uint64_t frames, bool final, bool cut_short)
    {
        auto near_end = [&](const reading& r) { return r.record.end + sample_rate_ / cut_reach >= frames; };
        if (cut_short)
            for (reading& r : pending_)
                if (near_end(r))
                    r.record.doubt = reading_doubt::cut_short;
        const std::uint64_t heard = final ? UINT64_MAX : *std::min_element(frontier_.begin(), frontier_.end());
        std::size_t first = 0;
        while (first < pending_.size()) {
            std::size_t end = first + 1;
            std::uint64_t reach = pending_[first].record.end;
            while (end < pending_.size() && pending_[end].record.position < reach)
                reach = std::max(reach, pending_[end++].record.end);
            const auto cluster = std::span(pending_).subspan(first, end - first);
            if (!final && (reach > heard || std::any_of(cluster.begin(), cluster.end(), near_end)))
                break;
            out.take(choose(cluster));
            first = end;
        }
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(first));
        if (final)
            return;
        std::uint64_t settled = heard;
        for (const reading& r : pending_)
            settled = std::min(settled, lead_of(r.record));
        out.settled_before(settled);
    }

private:
    std::vector<reading> pending_;         // by position, then demodulator, then index
    std::vector<std::uint64_t> frontier_;  // for each demodulator, the earliest lead still to come
    std::vector<std::uint64_t> counts_;
    std::uint32_t sample_rate_;
};

void decode(sound_reader& reader, reading_sink& out)
{
    const unsigned channels = reader.channels();
    const std::size_t candidates = channels > 1 ? channels + 1 : 1;
    std::vector<rescue_demodulator> demodulators;
    demodulators.reserve(candidates);
    // The channels of a recording are aligned at the working rate, and given at it.
    const std::uint32_t signal_rate = channels > 1 ? static_cast<std::uint32_t>(working_rate) : reader.sample_rate();
    // Only the last one's stretches are kept: the one channel's, or the channels' mean's.
    for (std::size_t i = 0; i < candidates; ++i)
        demodulators.emplace_back(reader.sample_rate(), signal_rate, i + 1 == candidates);
    reading_picker picker(candidates, reader.sample_rate());
    std::vector<rescued_record> found;

    std::vector<float> frames(block_frames * channels);
    std::uint64_t frames_read = 0;
    // After each block, and at the end: the stretches closed, the clusters closed.
    auto hand_on = [&](bool final) {
        for (two_tone_stretch& stretch : demodulators.back().take_stretches())
            out.take_stretch(std::move(stretch));
        for (std::size_t c = 0; c < candidates; ++c)
            picker.settled(c, demodulators[c].settled());
        picker.pick(out, frames_read, final, final && reader.cut_short());
    };
    if (channels == 1) {
        for (std::size_t count; (count = reader.read(frames)) > 0;) {
            frames_read += count;
            demodulators[0].push(std::span(frames).first(count), found);
            picker.take(0, found);
            hand_on(false);
        }
        demodulators[0].finish(found);
        picker.take(0, found);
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
            for (unsigned c = 0; c < channels; ++c) {
                demodulators[c].push(std::span(working[c]).first(count), found);
                picker.take(c, found);
            }
            mean.clear();
            aligner.push(working, count, mean);
            if (final)
                aligner.finish(mean);
            demodulators[channels].push(mean, found);
            picker.take(channels, found);
            for (std::vector<float>& w : working)
                w.erase(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(count));
        };
        for (std::size_t count; (count = reader.read(frames)) > 0;) {
            frames_read += count;
            for (unsigned c = 0; c < channels; ++c) {
                for (std::size_t i = 0; i < count; ++i)
                    signal[i] = frames[i * channels + c];
                resamplers[c].push(std::span(signal).first(count), working[c]);
            }
            take(false);
            hand_on(false);
        }
        for (unsigned c = 0; c < channels; ++c)
            resamplers[c].finish(working[c]);
        take(true);
        for (std::size_t c = 0; c < candidates; ++c) {
            demodulators[c].finish(found);
            picker.take(c, found);
        }
    }
    hand_on(true);
}

class collected_readings final : public reading_sink {
public:
    void take(rescued_record record) override { records.push_back(std::move(record)); }
    void take_stretch(two_tone_stretch stretch) override { stretches.push_back(std::move(stretch)); }
    void settled_before(std::uint64_t) override {}

    std::vector<rescued_record> records;
    std::vector<two_tone_stretch> stretches;
};

// The readings as records of the rescue decoder.
class handed_records final : public reading_sink {
public:
    explicit handed_records(record_sink& sink) : sink_(sink) {}

    void take(rescued_record r) override
    {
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
        sink_.take(std::move(record));
    }
    void take_stretch(two_tone_stretch stretch) override { sink_.take_stretch(std::move(stretch)); }
    void settled_before(std::uint64_t sample) override { sink_.settled_before(sample); }

private:
    record_sink& sink_;
};

}  // namespace

std::vector<rescued_record> rescue_readings(sound_reader& reader, std::vector<two_tone_stretch>* stretches)
{
    collected_readings collected;
    decode(reader, collected);
    if (stretches)
        *stretches = std::move(collected.stretches);
    return std::move(collected.records);
}

void rescue_recording(sound_reader& reader, record_sink& sink)
{
    handed_records handed(sink);
    decode(reader, handed);
}
