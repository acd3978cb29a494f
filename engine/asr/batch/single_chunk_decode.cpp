#include "engine/asr/batch/asr_manager.h"
#include "engine/asr/batch/chunk_processor.h"
#include "engine/foundation/asr_error.h"

#include <algorithm>
#include <cmath>

namespace corvenna {
namespace {

constexpr std::int64_t kFrame = 1280;

} // namespace

std::vector<TokenTuple> ChunkProcessor::tokenTuples(const TdtHypothesis& hypothesis,
                                                    std::int64_t encoderSequenceLength) {
    if (hypothesis.ySequence.empty() || encoderSequenceLength == 0)
        return {};
    const std::size_t count = hypothesis.ySequence.size();
    if (hypothesis.timestamps.size() != count || hypothesis.tokenConfidences.size() != count)
        throw ASRError::processingFailed("Token, timestamp, and confidence arrays are misaligned");
    const bool durations = hypothesis.tokenDurations.size() == count;
    std::vector<TokenTuple> tuples;
    tuples.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        tuples.push_back({hypothesis.ySequence[k], hypothesis.timestamps[k], hypothesis.tokenConfidences[k],
                          durations ? hypothesis.tokenDurations[k] : 0});
    }
    return tuples;
}

std::vector<TokenTuple> ChunkProcessor::decodeOneChunk(std::int64_t chunkStart, std::int64_t /*chunkIndex*/,
                                                       std::int64_t chunkSamples, std::int64_t warmupSamples,
                                                       std::int64_t speechEndSamples, AsrManager& manager,
                                                       std::int64_t decoderLayers,
                                                       std::int64_t maxModelSamples,
                                                       std::optional<Language> language,
                                                       std::stop_token stop) const {
    const std::int64_t total = totalSamples_;
    std::int64_t warmup = warmupSamples;
    std::int64_t body = std::max(kFrame, chunkSamples - warmup);
    const std::int64_t speechEnd = std::min(total, speechEndSamples);
    const std::int64_t speechLength = speechEnd - chunkStart;
    if (chunkStart + body >= total && chunkStart >= 1 && speechLength > 0) {
        const std::int64_t spare = (chunkSamples - speechLength) / kFrame * kFrame;
        if (spare >= 1) {
            warmup = std::max(warmupSamples, std::min(spare, chunkStart / kFrame * kFrame));
            body = std::max(kFrame, chunkSamples - warmup);
        }
    }
    const std::int64_t chunkEnd = chunkStart + body;
    const std::int64_t readEnd = chunkEnd < total ? chunkEnd : std::min(total, speechEndSamples);
    if (chunkStart >= readEnd)
        return {};
    const std::int64_t readStart = chunkStart - warmup;
    const std::int64_t count = readEnd - readStart;
    std::vector<float> samples = readSamples(readStart, count);
    TdtDecoderState state = TdtDecoderState::make(decoderLayers);
    state.reset();
    if (count == 0)
        return {};
    if (count < maxModelSamples)
        samples.resize(static_cast<std::size_t>(maxModelSamples), 0.0f);

    AsrManager::InferenceRequest request;
    request.originalLength = count;
    request.actualAudioFrames = static_cast<std::int64_t>(std::ceil(static_cast<double>(count) / kFrame));
    request.isLastChunk = chunkEnd >= total;
    request.globalFrameOffset = readStart / kFrame;
    request.language = language;
    if (warmup > 0) {
        request.emitTokensAfterGlobalFrame = chunkStart / kFrame;
        request.initialTimeIndexOverride = 0;
    }
    const auto decoded = manager.executeMLInferenceWithTimings(samples, state, request, std::move(stop));
    return tokenTuples(decoded.hypothesis, decoded.encoderSequenceLength);
}

} // namespace corvenna
