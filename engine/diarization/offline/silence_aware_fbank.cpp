#include "engine/diarization/offline/silence_aware_fbank.h"

#include <algorithm>

namespace corvenna::SilenceAwareFbank {

std::vector<bool> silentFrames(std::span<const float> audio, std::int64_t frameCount) {
    if (frameCount <= 0)
        return {};
    // nonZero[i] counts the non-zero samples before sample i, so each frame costs two look-ups.
    std::vector<std::int64_t> nonZero(audio.size() + 1, 0);
    for (std::size_t i = 0; i < audio.size(); ++i)
        nonZero[i + 1] = nonZero[i] + (audio[i] != 0.0f ? 1 : 0);
    std::vector<bool> silent(static_cast<std::size_t>(frameCount));
    const auto samples = static_cast<std::int64_t>(audio.size());
    for (std::int64_t f = 0; f < frameCount; ++f) {
        const std::int64_t start = std::min(f * 160, samples);
        const std::int64_t end = std::min(start + 400, samples);
        silent[static_cast<std::size_t>(f)] =
            nonZero[static_cast<std::size_t>(end)] == nonZero[static_cast<std::size_t>(start)];
    }
    return silent;
}

} // namespace corvenna::SilenceAwareFbank
