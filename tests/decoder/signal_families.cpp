#include "signal_families.h"

#include "tape_synth.h"
#include "wav_writer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

using levels = std::vector<std::uint8_t>;

std::uint32_t uniform(std::mt19937& random, std::uint32_t low, std::uint32_t high)
{
    return std::uniform_int_distribution<std::uint32_t>(low, high)(random);
}

std::uint8_t byte_of(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// A 16-bit sample that the stream narrows to level v, anywhere in the range
// of samples that narrow to it, so that the narrowing's rounding counts.
std::int16_t widened(std::mt19937& random, std::uint8_t v)
{
    int centre = (v - 128) * 256;
    int low = v > 128 ? centre : std::max(centre - 255, -32768);
    int high = v < 128 ? centre : std::min(centre + 255, 32767);
    return static_cast<std::int16_t>(uniform(random, 0, static_cast<std::uint32_t>(high - low)) + low);
}

std::string data_of(std::mt19937& random, const levels& samples, std::uint16_t bits)
{
    std::string data;
    for (std::uint8_t v : samples) {
        if (bits == 8) {
            data += static_cast<char>(v);
        } else {
            auto s = static_cast<std::uint16_t>(widened(random, v));
            data += static_cast<char>(s & 0xFF);
            data += static_cast<char>(s >> 8);
        }
    }
    return data;
}

levels random_bytes(std::mt19937& random, std::size_t length)
{
    levels out(length);
    for (std::uint8_t& v : out)
        v = static_cast<std::uint8_t>(uniform(random, 0, 255));
    return out;
}

template <std::uint8_t level>
levels constant(std::mt19937&, std::size_t length)
{
    return levels(length, level);
}

// A level for a top or bottom: now and then the rail itself.
std::uint8_t level_near(std::mt19937& random, std::uint8_t rail, std::uint32_t low, std::uint32_t high)
{
    return uniform(random, 0, 3) == 0 ? rail : static_cast<std::uint8_t>(uniform(random, low, high));
}

levels square_waves(std::mt19937& random, std::size_t length)
{
    levels out;
    while (out.size() < length) {
        out.insert(out.end(), uniform(random, 1, 12), level_near(random, 255, 129, 254));
        out.insert(out.end(), uniform(random, 1, 12), level_near(random, 0, 1, 127));
    }
    out.resize(length);
    return out;
}

// Ramps between tops and bottoms that stay level for 2 to 5 samples, at the
// rails or short of them.
template <bool at_rails>
levels flat_extremes(std::mt19937& random, std::size_t length)
{
    levels out;
    auto ramp_to = [&](std::uint8_t target) {
        double from = out.empty() ? 128 : out.back();
        std::uint32_t steps = uniform(random, 1, 6);
        for (std::uint32_t k = 1; k < steps; ++k)
            out.push_back(byte_of(from + (target - from) * k / steps));
        out.insert(out.end(), uniform(random, 2, 5), target);
    };
    while (out.size() < length) {
        ramp_to(at_rails ? 255 : static_cast<std::uint8_t>(uniform(random, 140, 254)));
        ramp_to(at_rails ? 0 : static_cast<std::uint8_t>(uniform(random, 1, 116)));
    }
    out.resize(length);
    return out;
}

// A tone driven past the limits, cut flat at the rails or short of them.
levels clipped_tone(std::mt19937& random, std::size_t length)
{
    double period = std::uniform_real_distribution<double>(4, 30)(random);
    double amplitude = std::uniform_real_distribution<double>(100, 400)(random);
    double top = level_near(random, 255, 180, 254);
    double bottom = level_near(random, 0, 1, 75);
    levels out(length);
    for (std::size_t i = 0; i < length; ++i)
        out[i] = byte_of(std::clamp(128 + amplitude * std::sin(2 * std::numbers::pi * i / period), bottom, top));
    return out;
}

// Small steps, often none, held at the rails when it runs into them.
levels random_walk(std::mt19937& random, std::size_t length)
{
    levels out(length);
    int v = static_cast<int>(uniform(random, 0, 255));
    for (std::uint8_t& s : out) {
        v = std::clamp(v + static_cast<int>(uniform(random, 0, 6)) - 3, 0, 255);
        s = static_cast<std::uint8_t>(v);
    }
    return out;
}

template <levels (*make_levels)(std::mt19937&, std::size_t)>
std::string recording_of(std::mt19937& random, std::size_t length, std::uint32_t, std::uint16_t bits)
{
    return data_of(random, make_levels(random, length), bits);
}

// A short tape of two records with a little noise, through the synthesiser.
std::string synthetic_tape(std::mt19937& random, std::size_t length, std::uint32_t rate, std::uint16_t bits)
{
    tape_options options;
    options.rate = rate;
    options.bits = bits;
    options.noise = std::uniform_real_distribution<double>(0, 0.1)(random);
    options.seed = random();
    options.trailer_ms = 20;
    std::vector<tape_record> records;
    for (int r = 0; r < 2; ++r) {
        tape_record record{60, std::vector<std::uint8_t>(uniform(random, 1, 12))};
        for (std::uint8_t& b : record.bytes)
            b = static_cast<std::uint8_t>(uniform(random, 0, 255));
        records.push_back(record);
    }
    std::string wav = render_tape_wav(records, options);
    std::size_t data_length = 0;
    for (int i = 3; i >= 0; --i)
        data_length = data_length << 8 | static_cast<unsigned char>(wav[40 + i]);
    std::size_t width = bits / 8;
    return wav.substr(wav_header_size, std::min(data_length / width, length) * width);
}

}  // namespace

const std::vector<signal_family>& signal_families()
{
    static const std::vector<signal_family> families{
        {"random_bytes", recording_of<random_bytes>},
        {"level_0", recording_of<constant<0>>},
        {"level_1", recording_of<constant<1>>},
        {"level_128", recording_of<constant<128>>},
        {"level_254", recording_of<constant<254>>},
        {"level_255", recording_of<constant<255>>},
        {"square_waves", recording_of<square_waves>},
        {"flat_extremes", recording_of<flat_extremes<false>>},
        {"flat_extremes_at_rails", recording_of<flat_extremes<true>>},
        {"clipped_tone", recording_of<clipped_tone>},
        {"random_walk", recording_of<random_walk>},
        {"tape", synthetic_tape},
    };
    return families;
}

const signal_family& tape_family() { return signal_families().back(); }

std::vector<std::uint8_t> stream_samples(std::uint16_t bits, const std::string& data)
{
    if (bits == 8)
        return std::vector<std::uint8_t>(data.begin(), data.end());
    std::vector<std::uint8_t> samples;
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
        auto low = static_cast<unsigned char>(data[i]);
        auto high = static_cast<unsigned char>(data[i + 1]);
        auto s = static_cast<std::int16_t>(low | high << 8);
        samples.push_back(static_cast<std::uint8_t>(s / 256 + 128));
    }
    return samples;
}
