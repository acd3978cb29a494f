#include "engine/asr/streaming/unified_mel_extractor.h"

#include "engine/asr/streaming/streaming_asr_utils.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace corvenna {

UnifiedMelExtractor UnifiedMelExtractor::make(std::int64_t melFeatures, std::int64_t windowSamples) {
    UnifiedMelExtractor extractor;
    extractor.mel = StreamingAsrUtils::makeMelSpectrogram(static_cast<int>(melFeatures));
    extractor.nMels = melFeatures;
    extractor.hopLength = 160;
    extractor.windowSamples = windowSamples;
    extractor.totalFrames = windowSamples / extractor.hopLength + 1;
    return extractor;
}

void UnifiedMelExtractor::normalizePerFeature(std::span<float> values, std::int64_t nMels,
                                              std::int64_t frames, std::int64_t validFrames) {
    const auto used = std::min<std::size_t>(values.size(), static_cast<std::size_t>(nMels * frames));
    if (validFrames < 1) {
        std::fill(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(used), 0.0f);
        return;
    }
    validFrames = std::min(validFrames, frames);
    const float count = static_cast<float>(validFrames);
    const float divisor = validFrames > 1 ? static_cast<float>(validFrames - 1) : 1.0f;
    for (std::int64_t m = 0; m < nMels; ++m) {
        float total = 0.0f;
        for (std::int64_t t = 0; t < validFrames; ++t)
            total += values[static_cast<std::size_t>(t * nMels + m)];
        const float mean = total / count;
        float squares = 0.0f;
        for (std::int64_t t = 0; t < validFrames; ++t) {
            const float d = values[static_cast<std::size_t>(t * nMels + m)] - mean;
            squares += d * d;
        }
        const float scale = std::sqrt(squares / divisor) + 1e-5f;
        for (std::int64_t t = 0; t < frames; ++t) {
            float& value = values[static_cast<std::size_t>(t * nMels + m)];
            value = t < validFrames ? (value - mean) / scale : 0.0f;
        }
    }
}

std::pair<platform::neural::MultiArrayPtr, platform::neural::MultiArrayPtr>
UnifiedMelExtractor::features(std::span<const float> window, std::int64_t validCount) const {
    using platform::neural::ElementType;
    using platform::neural::MultiArray;
    if (hopLength <= 0)
        throw std::invalid_argument("Mel hop length must be positive");
    auto flat =
        mel->computeFlatTransposed(window, 0.0f, AudioMelSpectrogram::PaddingMode::center, totalFrames);
    const std::int64_t validFrames = std::min(totalFrames, std::max<std::int64_t>(0, validCount) / hopLength);
    flat.mel.resize(static_cast<std::size_t>(totalFrames * nMels), 0.0f);
    normalizePerFeature(flat.mel, nMels, totalFrames, validFrames);
    auto features = MultiArray::make({1, nMels, totalFrames}, ElementType::Float32);
    float* destination = features->data<float>();
    for (std::int64_t t = 0; t < totalFrames; ++t) {
        for (std::int64_t m = 0; m < nMels; ++m)
            destination[m * totalFrames + t] = flat.mel[static_cast<std::size_t>(t * nMels + m)];
    }
    auto length = MultiArray::make({1}, ElementType::Int32);
    length->data<std::int32_t>()[0] = static_cast<std::int32_t>(validFrames);
    return {features, length};
}

} // namespace corvenna
