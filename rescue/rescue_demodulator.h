// The rescue demodulator for one candidate signal (a channel, or the sum of
// the channels): resamples it to a fixed working rate, mixes the tones down by
// a quarter of that rate through a low-pass whose zero lies on DC (so drift and
// hum go too), turns them into a frequency discriminator's output that cares
// about neither level nor exact tone, finds each record by its leader and hands
// the stretch after it to the record decoder. Its state is all in the object.
#pragma once

#include "decoded_record.h"
#include "rescue_records.h"

#include <complex>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

struct soxr;

struct rescued_record {
    std::uint64_t leader_start = 0;  // sample where its leader's steady mark began, across the breaks bridged
    std::uint64_t position = 0;  // sample of the recording where its first start bit begins
    double seconds = 0;          // the same in seconds
    std::uint64_t end = 0;       // sample just after its last stop bit
    std::uint32_t leader_ms = 0; // steady mark measured before that start bit
    std::uint32_t bit_rate = 0;  // baud, measured on the sync bytes
    std::vector<std::uint8_t> bytes;
    reading_doubt doubt = reading_doubt::uncertain_bits;
    bool sounds_like_tape = false;  // a steady two-tone signal, not a blip of music, noise or a click
};

class rescue_demodulator {
public:
    explicit rescue_demodulator(std::uint32_t sample_rate);

    // Takes the signal's next samples (full scale -1 to 1); records whose
    // stretch of tape has ended are appended to found, in tape order.
    void push(std::span<const float> samples, std::vector<rescued_record>& found);
    // The end of the signal: the last record goes out.
    void finish(std::vector<rescued_record>& found);

private:
    void filter(std::span<const float> working, std::vector<rescued_record>& found);
    template <unsigned mixer_phase>
    void take_sample(float sample);
    void end_step(std::vector<rescued_record>& found);
    void step(double product_re, double product_im, double power, std::vector<rescued_record>& found);
    void begin_segment();
    bool end_segment(std::vector<rescued_record>& found);
    void resample(const float* samples, std::size_t count, std::vector<rescued_record>& found);

    enum class state { hunting, leader, segment };

    std::uint32_t sample_rate_;
    std::unique_ptr<soxr, void (*)(soxr*)> resampler_;
    std::vector<float> working_;

    // Mixing down by a quarter of the working rate, two running sums of four
    // (a triangular low-pass), and the lagged products of the discriminator.
    std::uint64_t sample_ = 0;
    double box1_re_[2] = {}, box1_im_[2] = {}, box2_re_[4] = {}, box2_im_[4] = {};
    double sum1_re_ = 0, sum1_im_ = 0, sum2_re_ = 0, sum2_im_ = 0;
    double lag_re_[8] = {}, lag_im_[8] = {};
    double product_re_ = 0, product_im_ = 0, power_ = 0;

    // One step per four working samples.
    std::uint64_t step_ = 0;
    std::complex<double> history_[64] = {};
    double power_history_[64] = {};
    std::uint32_t mark_run_ = 0;       // steps in a row that sound like steady mark
    std::uint64_t mark_run_start_ = 0;
    std::complex<double> mark_run_tone_ = 0;  // recent mean of the run's products
    std::uint32_t quiet_ = 0;          // steps in a row without a clear tone
    state state_ = state::hunting;
    double leader_start_ = 0;
    std::complex<double> leader_tone_ = 0;  // recent mean of the leader's products
    fsk_segment segment_;
};
