// Finds steady interfering tones (a whistle, crosstalk from a neighbouring track,
// a carrier) in the steps of a signal and notches them out, before anything
// else listens: a tone that stays a sharp line of the spectrum through every
// stretch of several seconds, records and leaders alike, where a record's own
// tones change with every bit and a leader's lasts only until its record.
// The steps come out as they went in, a fixed delay later, so that each
// stretch is judged on the seconds around it.
#pragma once

#include "rescue_baseband.h"

#include <complex>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

class steady_tone_notch {
public:
    steady_tone_notch();

    // The steps in; those that have waited out the delay appended to out.
    void push(std::span<const baseband_sample> steps, std::vector<baseband_sample>& out);
    // The end of the signal: every step still held goes out.
    void finish(std::vector<baseband_sample>& out);

private:
    struct line {
        double bin;                    // where it lies, in FFT bins of the block
        bool sharp;                    // sharp enough to be notched, not only to stay notched
    };
    struct analysis {
        std::uint64_t at;              // the step just after the block looked at
        std::vector<line> lines;
    };
    struct notch {
        double bin;
        std::complex<double> zero;     // e^(j omega) of the tone notched
        std::complex<double> last_in = 0, last_out = 0;
    };

    void analyse();
    void release(std::size_t count, std::vector<baseband_sample>& out);
    void choose_notches(std::uint64_t at);

    std::vector<baseband_sample> held_;    // steps waiting out the delay, oldest first
    std::size_t held_first_ = 0;           // index of the oldest held step
    std::uint64_t taken_ = 0;              // steps taken in
    std::uint64_t released_ = 0;           // steps handed out
    std::deque<analysis> analyses_;
    std::vector<notch> notches_;
    std::uint64_t chosen_for_ = ~std::uint64_t{0};  // the output stretch the notches were chosen for
    std::vector<std::complex<float>> fft_;
    std::vector<float> window_;
    std::vector<std::complex<float>> twiddles_;
};
