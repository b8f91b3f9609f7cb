#include "rescue_baseband.h"

#include <soxr.h>

#include <stdexcept>
#include <string>

working_resampler::working_resampler(std::uint32_t sample_rate)
    : sample_rate_(sample_rate), resampler_(nullptr, soxr_delete)
{
    soxr_error_t error = nullptr;
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_LQ, 0);
    resampler_.reset(soxr_create(sample_rate, working_rate, 1, &error, &io, &quality, nullptr));
    if (error)
        throw std::runtime_error(std::string("cannot resample: ") + error);
}

void working_resampler::push(std::span<const float> samples, std::vector<float>& out)
{
    resample(samples.data(), samples.size(), out);
}

void working_resampler::finish(std::vector<float>& out)
{
    resample(nullptr, 0, out);
}

void working_resampler::resample(const float* samples, std::size_t count, std::vector<float>& out)
{
    const std::size_t room = static_cast<std::size_t>(static_cast<double>(count) * working_rate / sample_rate_) + 64;
    while (true) {
        std::size_t used = 0, made = 0;
        const std::size_t old = out.size();
        out.resize(old + room);
        soxr_process(resampler_.get(), samples, count, &used, out.data() + old, room, &made);
        out.resize(old + made);
        if (!samples) {
            if (made == 0)
                break;
            continue;
        }
        samples += used;
        count -= used;
        if (count == 0 && made < room)
            break;
    }
}

// Times e^(-j pi n / 2), whose four values are 1, -j, -1 and j, summed in fours.
void baseband_mixer::push(std::span<const float> working, std::vector<baseband_sample>& out)
{
    std::size_t i = 0;
    const std::size_t n = working.size();
    for (; filled_ != 0 && i < n; ++i) {
        group_[filled_++] = working[i];
        if (filled_ == 4) {
            out.emplace_back(group_[0] - group_[2], group_[3] - group_[1]);
            filled_ = 0;
        }
    }
    for (; i + 4 <= n; i += 4)
        out.emplace_back(working[i] - working[i + 2], working[i + 3] - working[i + 1]);
    for (; i < n; ++i)
        group_[filled_++] = working[i];
}
