#include "engine/synthesis/supertonic3/supertonic3_latent_sampler.h"

#include "platform/crypto.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace corvenna::Supertonic3LatentSampler {
namespace {

// Draws come from the system source in blocks, so a latent of thousands of values costs a few calls.
class SystemSource {
public:
    std::uint64_t next() {
        if (used_ == block_.size()) {
            const std::string bytes = platform::crypto::randomBytes(block_.size() * sizeof(std::uint64_t));
            std::memcpy(block_.data(), bytes.data(), bytes.size());
            used_ = 0;
        }
        return block_[used_++];
    }

private:
    std::vector<std::uint64_t> block_ = std::vector<std::uint64_t>(512);
    std::size_t used_ = 512;
};

std::int64_t samplesOf(float duration, int sampleRate) {
    return static_cast<std::int64_t>(static_cast<double>(duration) * sampleRate);
}

} // namespace

float systemUniform() {
    thread_local SystemSource source;
    return static_cast<float>(source.next() >> 40) / 16777216.0f;
}

std::vector<float> mask(std::span<const std::int64_t> lengths, std::int64_t maxLen) {
    std::vector<float> out(lengths.size() * static_cast<std::size_t>(std::max<std::int64_t>(maxLen, 0)),
                           0.0f);
    for (std::size_t b = 0; b < lengths.size(); ++b) {
        const std::int64_t ones = std::clamp<std::int64_t>(lengths[b], 0, maxLen);
        std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(b * static_cast<std::size_t>(maxLen)), ones,
                    1.0f);
    }
    return out;
}

Result sampleNoisyLatent(std::span<const float> durations, int sampleRate, int baseChunkSize,
                         int chunkCompress, int latentDim, const Uniform& rng) {
    const std::int64_t bsz = static_cast<std::int64_t>(durations.size());
    const float maxDuration =
        durations.empty() ? 0.0f : *std::max_element(durations.begin(), durations.end());
    const std::int64_t wavLenMax = samplesOf(maxDuration, sampleRate);
    const std::int64_t chunkSize = std::int64_t{baseChunkSize} * chunkCompress;
    const std::int64_t length = wavLenMax == 0 ? 0 : (wavLenMax + chunkSize - 1) / chunkSize;
    const std::int64_t channels = std::int64_t{latentDim} * chunkCompress;
    Result result;
    result.dims = {bsz, channels, length};
    result.noisyLatent.resize(static_cast<std::size_t>(bsz * channels * length));
    constexpr float floor = 0.0001f;
    const float twoPi = std::bit_cast<float>(0x40C90FDAu);
    for (float& value : result.noisyLatent) {
        const float u1 = rng();
        const float u2 = rng();
        value = std::sqrt(-2.0f * std::log(std::max(u1, floor))) * std::cos(twoPi * u2);
    }
    std::vector<std::int64_t> lengths;
    for (const float duration : durations)
        lengths.push_back((samplesOf(duration, sampleRate) + chunkSize - 1) / chunkSize);
    result.latentMask = mask(lengths, length);
    for (std::int64_t b = 0; b < bsz; ++b)
        for (std::int64_t c = 0; c < channels; ++c)
            for (std::int64_t t = std::max<std::int64_t>(lengths[static_cast<std::size_t>(b)], 0); t < length;
                 ++t)
                result.noisyLatent[static_cast<std::size_t>((b * channels + c) * length + t)] = 0.0f;
    return result;
}

} // namespace corvenna::Supertonic3LatentSampler
