// Finds and reads the records of one signal from its steps (rescue_baseband):
// a record's first start bit is found where a steady tone gives way, its timing
// and its two tones are measured on the alternating bits of its two sync bytes,
// and its bits are judged by filters matched to those tones over each whole bit,
// with the timing following every change of bit, so that noise, speed, wow and
// flutter cost as little as they can.
#pragma once

#include "rescue_baseband.h"

#include <algorithm>
#include <array>
#include <complex>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The steps of one signal that are still needed, with running sums of their
// lag-one products (whose angle is a tone's phase advance per step) and of their
// power, so that any stretch's sums are a difference away.
class baseband_track {
public:
    void append(std::span<const baseband_sample> steps);
    // Forgets the steps before from (the sums start again from there).
    void forget_before(std::uint64_t from);

    std::uint64_t first() const { return first_; }
    std::uint64_t end() const { return first_ + steps_.size(); }
    baseband_sample at(std::uint64_t step) const { return steps_[step - first_]; }
    // Over the steps from..to, fractional ends taken in part.
    std::complex<double> products(double from, double to) const;
    double power(double from, double to) const;
    // The same over whole steps.
    std::complex<double> products(std::uint64_t from, std::uint64_t to) const
    {
        return product_sums_[to - first_] - product_sums_[from - first_];
    }
    double power(std::uint64_t from, std::uint64_t to) const { return power_sums_[to - first_] - power_sums_[from - first_]; }
    // The running sum of products up to a step, for sums of one turned part.
    std::complex<double> product_sum(std::uint64_t step) const { return product_sums_[step - first_]; }

private:
    template <typename T>
    T sum_at(const std::vector<T>& sums, double x) const;

    std::uint64_t first_ = 0;
    std::vector<baseband_sample> steps_;
    std::vector<std::complex<double>> product_sums_{1};  // [i]: the products of the steps before first_ + i
    std::vector<double> power_sums_{1};
    baseband_sample last_{};
};

// Where a record's bits lie and what its tones are.
struct record_timing {
    double start = 0;    // step where its first start bit begins
    double bit_len = 0;  // steps per bit, the mean over the sync bits
    double slope = 0;    // how much of it the bit length changes by over the sync bits
    double mark = 0;     // phase advance per step of each tone
    double space = 0;
    double level = 0;    // a bit's tone, as its matched filter hears it per step squared
    double coherence = 0;  // of the sync bits' products: near 1 clean, lower in noise
    double noise = 0;      // the space filter's mean over the leader's bits, as level: the tape's noise; 0 unknown
};

// Steps past a start that the search for its timing looks at.
constexpr double timing_lookahead_steps = 24 * steps_per_second / 300;

// The timing of the record whose first start bit begins around coarse_start,
// after leader_steps of a steady tone of phase advance mark (the leader), the
// records before having kept usual_bit_len (0 for none); nothing when no sync
// bytes follow.
std::optional<record_timing> find_record_timing(const baseband_track& track, double coarse_start, double mark,
                                               double leader_steps, double usual_bit_len);

struct read_byte {
    std::uint8_t value = 0;
    double start = 0;    // step where its start bit begins
    std::uint16_t clear = 0;    // frame bit j heard clearly: well on its side, no dropout
    std::uint16_t dropout = 0;  // frame bit j in a dropout, nothing above the noise
    bool start_assumed = false; // its start bit not heard, only the bytes around it
    bool slipped = false;       // the next start bit came well off where this byte's timing put it
    // Each frame bit's two matched filters, per step squared (as record_timing::level).
    std::array<float, 10> mark_level{};
    std::array<float, 10> space_level{};
};

// Filters matched to the two tones: each tone's phase turned back by a step.
struct tone_filters {
    tone_filters(double mark, double space);
    std::complex<double> mark_turn;
    std::complex<double> space_turn;
};

// Running sums of the steps through both tones' filters, from a record's start
// on, so that any stretch's filter outputs are a difference away; each step is
// turned by the tones in force when it was added (they follow the tape's speed).
class matched_sums {
public:
    explicit matched_sums(std::uint64_t first) : first_(first) {}
    // The sums through the step before to (at most the track's end).
    void extend(const baseband_track& track, double to, const tone_filters& tones);
    // Each tone's energy over the steps from..to.
    std::pair<double, double> energies(double from, double to) const;
    // Both sums up to a position: energies over neighbouring stretches share them.
    std::pair<std::complex<double>, std::complex<double>> sums_at(double x) const;
    void forget_before(std::uint64_t from);

private:
    struct both_sums {
        std::complex<double> mark, space;
    };

    std::uint64_t first_;
    std::vector<both_sums> sums_{1};  // one for each step, after a first of zeros
    std::complex<double> mark_turn_ = 1, space_turn_ = 1;
};

inline std::pair<std::complex<double>, std::complex<double>> matched_sums::sums_at(double x) const
{
    x = std::clamp(x - static_cast<double>(first_), 0.0, static_cast<double>(sums_.size() - 1));
    const auto i = static_cast<std::size_t>(x);
    if (i + 1 >= sums_.size())
        return {sums_.back().mark, sums_.back().space};
    const double share = x - static_cast<double>(i);
    const both_sums& a = sums_[i];
    const both_sums& b = sums_[i + 1];
    return {a.mark + share * (b.mark - a.mark), a.space + share * (b.space - a.space)};
}

// Reads one record's bytes, as far as the steps go; resumed as more arrive.
class byte_reader {
public:
    explicit byte_reader(const record_timing& timing);

    // Reads on while the track holds a byte and some steps after it (all of
    // it once final); true once the record has ended and what follows its end
    // has been heard.
    bool read(const baseband_track& track, bool final);

    const std::vector<read_byte>& bytes() const { return bytes_; }
    double end() const { return end_; }       // step just after the last byte's stop bit
    // The oldest step that the reading may still look at.
    double oldest_needed() const;
    const record_timing& timing() const { return timing_; }
    double bit_len() const { return len_; }
    // Steps per bit over all the bytes read (their start bits' spacing); 0 for fewer than two.
    double mean_bit_len() const;
    // Some bit after its end sounds like more of it, not like the gap after a record.
    bool may_go_on() const { return may_go_on_; }

private:
    struct bit_reading {
        double soft;    // -1 space to 1 mark
        double purity;  // share of the stretch's power in the stronger tone: near 1 for a tone, low for noise
        double level;   // the stronger tone per step squared, as timing.level
        double mark_level, space_level;  // each tone so
    };
    struct heard_bit {
        bit_reading r;
        bool dropout;  // in a dropout, nothing above the noise
        bool clear;    // well on its side, no dropout
    };
    // A byte's clear bits of each tone, their products summed: its tones as heard.
    struct tones_heard {
        std::complex<double> mark = 0, space = 0;
    };
    struct loop_gains {
        double phase;  // of a change of bit's lateness, into the bits after it
        double rate;   // of the same, into the bit length
        double speed;  // of a bit's tone, into the tape's speed
    };
    static loop_gains gains_for(double coherence);
    bit_reading judge(const baseband_track& track, double from, double to);
    bit_reading judge(const baseband_track& track, double from, double to, const tone_filters& tones) const;
    static bit_reading reading_of(const baseband_track& track, double from, double to, double em, double es);
    heard_bit hear(const baseband_track& track, double from, double len);
    heard_bit hear(const baseband_track& track, double from, double len, const tone_filters& tones) const;
    heard_bit classify(const baseband_track& track, double from, double len, const bit_reading& r) const;
    bool read_bytes(const baseband_track& track, bool final);
    void hear_again(const baseband_track& track, bool final);
    void hear_again(const baseband_track& track, std::size_t b);
    bool data_follows(const baseband_track& track);
    bool sync_begins(const baseband_track& track, double space_heard);
    bool find_start_bit(const baseband_track& track, double due);
    void follow_speed(double measured);
    void follow_speed_now(double speed);
    void follow_tones();
    tones_heard tones_over(std::size_t first, std::size_t end) const;
    void retune();

    record_timing timing_;
    loop_gains gains_;
    double pos_;
    double speed_ = 1;   // of the tape, against its speed at the sync bytes
    double base_len_;    // the bit length at that speed
    double len_;
    tone_filters tones_;
    double tuned_mark_, tuned_space_;  // the tones the filters are tuned to
    double mark_hz_, space_hz_;        // the record's tones at the speed the sync bits began with
    std::complex<double> to_mark_, to_space_;  // each tone's phase advance turned back
    matched_sums sums_;
    std::vector<read_byte> bytes_;
    std::vector<tones_heard> tones_heard_;  // for each byte, in a noisy record (hears_again_)
    bool hears_again_;  // a noisy record, whose loop wanders: its bytes are heard a second time
    std::size_t heard_again_ = 0;  // bytes before this one are heard on their smoothed timing, or left
    double end_;
    bool ended_ = false;  // its last byte read
    bool may_go_on_ = false;
    bool garbled_end_ = false;  // it ended at a byte that held no tone
};

// One record of the stream of bytes read: where it begins and ends, its bytes.
struct split_record {
    std::size_t first_byte;
    std::size_t bytes;
};

// Bytes read back to back may hold several records: cut where every piece
// begins 55 55 and verifies, when the stream can be so cut; else one record.
std::vector<split_record> split_records(const std::vector<read_byte>& bytes);
