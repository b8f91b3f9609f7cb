// The rescue demodulator for one candidate signal (a channel, or the aligned
// sum of the channels): the signal as steps around the tones (rescue_baseband)
// with steady interfering tones notched out (steady_tones), a hunt for steady tones that give way to a start bit, and for each the
// record read from there (rescue_records). Its state is all in the object.
#pragma once

#include "rescue_baseband.h"
#include "rescue_records.h"
#include "steady_tones.h"
#include "tone_spans.h"
#include "decoded_record.h"

#include <complex>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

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
    std::uint32_t bits_mended = 0;  // faint bits that its checksum set otherwise than they were heard
};

class rescue_demodulator {
public:
    // For a recording at sample_rate, given as a signal at signal_rate (the
    // recording's own, or the working rate its channels were aligned at). With
    // keeps_stretches false it tracks no stretches of two-tone signal (a channel
    // whose stretches the channels' mean stands for).
    rescue_demodulator(std::uint32_t sample_rate, std::uint32_t signal_rate, bool keeps_stretches = true);

    // Takes the signal's next samples (full scale -1 to 1); records whose
    // stretch of tape has ended are appended to found, in tape order.
    void push(std::span<const float> signal, std::vector<rescued_record>& found);
    // The end of the signal: the last record goes out.
    void finish(std::vector<rescued_record>& found);
    // The stretches of two-tone signal without a record, closed so far, taken out.
    std::vector<two_tone_stretch> take_stretches();
    // The sample of the recording before which no record still to come has its
    // leader or its start: how far this signal is settled, records or none.
    std::uint64_t settled() const;

private:
    enum class state { hunting, leader, pending, reading };

    void take_steps(std::vector<rescued_record>& found, bool final);
    void hunt_step(std::uint64_t k);
    void end_record(std::vector<rescued_record>& found);
    void forget_old_steps();
    std::uint64_t recording_sample(double step) const;

    std::uint32_t sample_rate_;
    step_mixer mixer_;
    std::vector<baseband_sample> steps_;
    steady_tone_notch notch_;
    std::vector<baseband_sample> notched_;
    baseband_track track_;

    state state_ = state::hunting;
    std::uint64_t hunt_ = 0;           // next step the hunt looks at
    std::uint32_t mark_run_ = 0;       // steps in a row that sound like one steady tone
    std::uint64_t mark_run_start_ = 0;
    std::complex<double> mark_run_tone_ = 0;  // recent mean of the run's products
    std::uint32_t quiet_ = 0;          // steps in a row without a clear tone
    double leader_start_ = 0;
    std::complex<double> leader_tone_ = 0;
    double leader_spread_ = 0;         // mean square of its windows' angles off its tone
    unsigned below_leader_ = 0;        // steps in a row whose window fell below it
    unsigned falls_seen_ = 0;          // long falls since the leader began, that held no record
    bool fell_ = false;                // more than one
    std::uint64_t resumed_at_ = 0;     // where the hunt went on after the last record
    double trailing_mark_start_ = 0;   // where that record's closing run of mark began
    double coarse_start_ = 0;          // where a start bit was heard, its timing still to find
    double usual_bit_len_ = 0;         // steps per bit of the last good record of some length
    std::optional<byte_reader> reader_;
    std::optional<tone_span_tracker> spans_;
    double last_mark_ = omega_of_hz(mark_hz);  // the tones of the last record read
    double last_space_ = omega_of_hz(space_hz);
};
