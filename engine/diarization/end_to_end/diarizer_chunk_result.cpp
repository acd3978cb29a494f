#include "engine/diarization/end_to_end/diarizer_chunk_result.h"

namespace corvenna {
namespace {

float valueAt(const std::vector<float>& predictions, std::int64_t frameCount, std::int64_t speaker,
              std::int64_t frame, std::int64_t numSpeakers) {
    if (frame < 0 || speaker < 0 || frame >= frameCount || speaker >= numSpeakers)
        return 0;
    const auto index = static_cast<std::size_t>(frame * numSpeakers + speaker);
    return index < predictions.size() ? predictions[index] : 0.0f;
}

} // namespace

float DiarizerChunkResult::probability(std::int64_t speaker, std::int64_t frame,
                                       std::int64_t numSpeakers) const {
    return valueAt(finalizedPredictions, finalizedFrameCount, speaker, frame, numSpeakers);
}

float DiarizerChunkResult::tentativeProbability(std::int64_t speaker, std::int64_t frame,
                                                std::int64_t numSpeakers) const {
    return valueAt(tentativePredictions, tentativeFrameCount, speaker, frame, numSpeakers);
}

} // namespace corvenna
