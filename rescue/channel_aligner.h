// The channels of a recording made by a head that is askew come a little late
// one against the other, and a plain sum of them can cancel a tone: this
// measures each channel's delay against the first (on stretches of data, where
// the two tones make the correlation's peak sharp, not on a leader's single
// tone, whose correlation repeats every period) and hands on the channels'
// mean with each channel moved back by its delay. Until the delays are known
// the channels wait, at most some seconds; the mean then follows in order.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

class channel_aligner {
public:
    explicit channel_aligner(unsigned channels);

    // Working-rate samples of every channel, count of each; the mean that can be made appended to out.
    void push(const std::vector<std::vector<float>>& channels, std::size_t count, std::vector<float>& out);
    // The end: the rest of the mean.
    void finish(std::vector<float>& out);

    // Each channel's delay against the first, in working samples, once measured.
    const std::vector<double>& delays() const { return delays_; }

private:
    void analyse();
    void decide();
    void emit(std::vector<float>& out, bool final);

    unsigned channels_;
    std::vector<std::vector<float>> held_;  // each channel from sample first_ on
    std::uint64_t first_ = 0;
    std::uint64_t analysed_ = 0;            // samples looked at for the delays
    std::vector<std::vector<double>> sharp_sum_, all_sum_;  // correlations by lag, per channel
    std::vector<unsigned> sharp_blocks_;
    bool decided_ = false;
    std::vector<double> delays_;
    std::vector<std::vector<float>> taps_;  // each channel's fractional delay filter
    std::vector<long> whole_;               // and its whole samples
    std::uint64_t emitted_ = 0;
};
