#include "engine/asr/streaming/streaming_asr_utils.h"

#include "engine/foundation/asr_error.h"
#include "engine/foundation/audio_validation.h"
#include "engine/foundation/nemotron_mel_extractor.h"

#include <algorithm>

namespace corvenna {

void StreamingAsrUtils::appendAudio(const PcmBufferView& buffer, const AudioConverter& converter,
                                    std::vector<float>& audioBuffer) {
    AudioValidation::requireFiniteSamples(buffer);
    const auto converted = converter.resampleBuffer(buffer);
    audioBuffer.insert(audioBuffer.end(), converted.begin(), converted.end());
}

void StreamingAsrUtils::resetSharedState(std::vector<float>& audioBuffer,
                                         std::vector<std::int64_t>& accumulatedTokenIds,
                                         std::int64_t& processedChunks) {
    audioBuffer.clear();
    accumulatedTokenIds.clear();
    processedChunks = 0;
}

bool StreamingAsrUtils::processRemainingAudio(
    std::vector<float>& audioBuffer, std::int64_t chunkSamples,
    const std::function<void(std::span<const float>)>& processChunk) {
    if (audioBuffer.empty())
        return false;
    const auto chunk = static_cast<std::size_t>(std::max<std::int64_t>(chunkSamples, 0));
    if (audioBuffer.size() < chunk)
        audioBuffer.resize(chunk, 0.0f);
    processChunk(std::span<const float>(audioBuffer.data(), chunk));
    audioBuffer.clear();
    return true;
}

std::string StreamingAsrUtils::decodeTokens(std::span<const std::int64_t> ids, const Tokenizer& tokenizer) {
    return tokenizer.decode(ids);
}

std::shared_ptr<AudioMelSpectrogram> StreamingAsrUtils::makeMelSpectrogram(int bands) {
    return NemotronMelExtractor::makeSpectrogram(bands);
}

platform::neural::MultiArrayPtr StreamingAsrUtils::timeStep(const platform::neural::MultiArray& source,
                                                            std::int64_t t) {
    const auto width = source.shape()[1];
    auto step = platform::neural::MultiArray::make({1, width, 1}, platform::neural::ElementType::Float32);
    auto* destination = step->data<float>();
    for (std::int64_t i = 0; i < width; ++i)
        destination[i] = static_cast<float>(source.valueAt({0, i, t}));
    return step;
}

} // namespace corvenna
