// Renders the chunks of a cassette image as the sound of the tape: float
// samples in blocks of any size, in constant memory, one chunk at a time.
// Records are phase-continuous FSK, mark for 1 bits and leaders, space for 0
// bits, each byte framed as a start bit 0, eight data bits least significant
// first and a stop bit 1. The state is an object, so renderers run side by side.
#pragma once

#include "tape_tones.h"

#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

constexpr std::uint32_t min_render_rate = 8000;
constexpr std::uint32_t max_render_rate = 192000;
constexpr std::uint32_t no_leader_cap = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint32_t closing_silence_ms = 100;

// square: the level flips between plus and minus the amplitude every half
// period, as a converter's comparator makes it, harmonics that fold back into
// the tones' band included. band_limited_square: the odd harmonics of each
// tone below half the rate only, peaking at the amplitude (at 22050 Hz, where
// the third harmonics lie above it, the sine).
enum class waveform { sine, square, band_limited_square };

// A sinusoidal swing of the tape speed: depth 0.03 at 0.5 Hz runs it up to 3%
// fast and slow twice a second.
struct speed_wobble {
    double depth = 0;
    double hz = 1;
};

struct render_settings {
    std::uint32_t rate = 44100;               // samples per second
    double amplitude = 0.8;                   // peak of the tone, a fraction of full scale
    waveform wave = waveform::sine;
    std::uint32_t leader_cap_ms = no_leader_cap;  // longer leaders are shortened to this
    std::uint32_t gap_ms = 0;                 // silence before the first leader

    // How the tape moves past the head.
    double speed = 1;        // 0.96: tones, bit rate and leaders all 4% slow
    double mark_scale = 1;   // each tone and the bit rate off nominal by a factor of its own,
    double space_scale = 1;  // as a converter with inexact timing makes them
    double baud_scale = 1;
    speed_wobble wow;        // wow and flutter act together
    speed_wobble flutter;
    double start_offset = 0;  // samples by which the whole tape comes late (a second, askew channel)
};

// Why the settings cannot be rendered, or nullptr when they can.
const char* render_settings_error(const render_settings& settings);

enum class chunk_kind { description, baud, data, fsk, unknown };

// What the renderer makes of a chunk type: "FUJI", "baud", "data", "fsk ".
chunk_kind kind_of_chunk(std::string_view type);

// Where a data chunk's record landed in the samples.
struct rendered_record {
    std::uint64_t start_sample;  // first sample of its first start bit
    // Samples of unbroken mark tone just before start_sample: its leader plus the
    // stop bit and trailing 1 bits of the record before, which sound the same.
    std::uint64_t mark_before;
};

// One tone run of an "fsk " chunk: samples [start_sample, end_sample).
struct rendered_run {
    std::uint64_t start_sample;
    std::uint64_t end_sample;
    bool mark;
};

struct tape_timeline {
    std::vector<rendered_record> records;
    std::vector<rendered_run> runs;
};

class tape_renderer {
public:
    // Throws std::invalid_argument for settings that render_settings_error refuses.
    explicit tape_renderer(const render_settings& settings, tape_timeline* timeline = nullptr);

    // Makes the chunk the one that render() plays; a "baud" chunk sets the bit
    // rate of the chunks after it (an aux of 0 is passed over).
    chunk_kind start_chunk(std::string_view type, std::uint16_t aux, std::span<const std::uint8_t> payload);

    // Makes the short silence that ends a recording the one that render() plays.
    void end_tape();

    // The next samples of the chunk, up to block.size(); 0 once it has ended.
    std::size_t render(std::span<double> block);

    // Moves past the rest of the chunk without making its samples and returns
    // how many they are: a rendering's length, worked out before it is made.
    std::uint64_t skip();

    std::uint32_t baud() const { return baud_; }
    std::uint64_t samples_rendered() const { return sample_; }

private:
    enum class tone { mark, space, silence };
    enum class stage { gap, leader, body, done };
    enum class source { data, fsk, closing };
    enum class role { plain, record_leader, fsk_run };  // what the timeline notes of a segment

    // A stretch of one tone, its length in tenths of a millisecond and in bits.
    struct segment {
        tone sound;
        std::uint64_t tenths_ms;
        std::uint64_t bits;
        role part;
    };

    void set_baud(std::uint32_t baud);
    bool next_segment(segment& next);
    bool start_segment();
    std::uint64_t sample_at_tape_position() const;
    std::uint64_t first_sample_from(long double nominal) const;
    double wobble_factor(double time) const;
    double position_offset(double time) const;
    void choose_harmonics();
    void fill(std::span<double> out);

    render_settings settings_;
    tape_timeline* timeline_;
    bool wobbling_;

    // The chunk being played.
    source source_ = source::data;
    stage stage_ = stage::done;
    std::vector<std::uint8_t> payload_;
    std::uint32_t leader_ms_ = 0;
    std::size_t byte_ = 0;   // data: byte being sent; fsk: index of the next duration
    unsigned bit_ = 0;
    bool gap_done_ = false;

    // Tape time: since the last change of bit rate, counted exactly, so that
    // no rounding builds up over a tape; the nominal samples before it.
    std::uint32_t baud_ = nominal_baud;
    long double epoch_nominal_ = 0;
    std::uint64_t tenths_ms_ = 0;
    std::uint64_t bits_ = 0;
    long double samples_per_tenth_ms_;
    long double samples_per_bit_;

    // Where the samples stand.
    std::uint64_t sample_ = 0;       // next sample to render
    std::uint64_t segment_end_ = 0;  // first sample after the current segment
    tone sound_ = tone::silence;
    bool in_leader_of_record_ = false;  // the current segment is a data chunk's leader
    std::uint64_t mark_start_ = 0;      // first sample of the current stretch of mark tone
    double increment_ = 0;              // cycles per sample of the current tone
    double phase_ = 0;                  // in cycles, 0 to 1
    unsigned highest_harmonic_ = 1;     // of a band-limited square wave, odd
    double harmonic_scale_ = 1;         // brings the peak of its harmonics to 1
};
