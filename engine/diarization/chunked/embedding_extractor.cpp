#include "engine/diarization/chunked/embedding_extractor.h"

#include "engine/foundation/diarizer_error.h"
#include "engine/foundation/zero_copy_diarizer_feature_provider.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace corvenna {
namespace {

namespace neural = platform::neural;

// Repeats the first `filled` values until `length` are filled.
void tile(float* values, std::size_t filled, std::size_t length) {
    while (filled >= 1 && filled < length) {
        const auto count = std::min(length - filled, filled);
        std::memcpy(values + filled, values, count * sizeof(float));
        filled += count;
    }
}

} // namespace

EmbeddingExtractor::EmbeddingExtractor(std::shared_ptr<neural::Model> embeddingModel)
    : wespeakerModel_(std::move(embeddingModel)), logger_("EmbeddingExtractor"),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {
    logger_.info("EmbeddingExtractor ready with ANE memory optimizer");
}

void EmbeddingExtractor::fillWaveformBuffer(std::span<const float> audio, neural::MultiArray& buffer) const {
    // [3, 160000] rows are multiples of 16 elements, so the buffer is one contiguous run.
    auto* data = buffer.data<float>();
    const auto capacity = static_cast<std::size_t>(buffer.count());
    const auto copied = std::min(audio.size(), capacity);
    std::copy_n(audio.begin(), copied, data);
    if (copied < static_cast<std::size_t>(waveformLength))
        tile(data, copied, static_cast<std::size_t>(waveformLength));
}

std::vector<std::vector<float>>
EmbeddingExtractor::getEmbeddings(std::span<const float> audio, const std::vector<std::vector<float>>& masks,
                                  float minActivityThreshold) const {
    if (masks.empty())
        return {};
    const auto frames = static_cast<std::int64_t>(masks.front().size());
    const auto waveform =
        memoryOptimizer_->createAlignedArray({3, waveformLength}, neural::ElementType::Float32);
    const auto mask = memoryOptimizer_->createAlignedArray({3, frames}, neural::ElementType::Float32);
    fillWaveformBuffer(audio, *waveform);
    const auto validFrames = std::min<std::int64_t>(
        frames, (frames * static_cast<std::int64_t>(audio.size()) + waveformLength / 2) / waveformLength);

    std::vector<std::vector<float>> embeddings;
    embeddings.reserve(masks.size());
    for (const auto& weights : masks) {
        if (static_cast<std::int64_t>(weights.size()) != frames)
            throw DiarizerError::processingFailed("Every embedding mask must have " + std::to_string(frames) +
                                                  " frames, not " + std::to_string(weights.size()));
        const float sum = std::accumulate(weights.begin(), weights.end(), 0.0f);
        if (sum < minActivityThreshold || (weights.empty() && minActivityThreshold > 0)) {
            embeddings.emplace_back(embeddingLength, 0.0f);
            continue;
        }
        neural::fill(*mask, 0.0);
        auto* row = mask->data<float>();
        std::copy_n(weights.begin(), validFrames, row);
        tile(row, static_cast<std::size_t>(validFrames), weights.size());
        const ZeroCopyDiarizerFeatureProvider inputs({{"waveform", waveform}, {"mask", mask}});
        const auto outputs = wespeakerModel_->prediction(inputs);
        const auto embedding = outputs.multiArray("embedding");
        if (!embedding) {
            embeddings.emplace_back(embeddingLength, 0.0f);
            continue;
        }
        embeddings.push_back(extractEmbeddingOptimized(*embedding, 0));
    }
    return embeddings;
}

std::vector<float> EmbeddingExtractor::extractEmbeddingOptimized(neural::MultiArray& output,
                                                                 std::int64_t speakerIndex) const {
    const auto& shape = output.shape();
    if (shape.empty() || shape.back() < static_cast<std::int64_t>(embeddingLength) ||
        output.count() < (speakerIndex + 1) * static_cast<std::int64_t>(embeddingLength))
        throw DiarizerError::processingFailed("Embedding output " + neural::describeShape(shape) +
                                              " holds fewer than 256 values per row");
    const auto offset = speakerIndex * static_cast<std::int64_t>(embeddingLength);
    if (output.type() == neural::ElementType::Float32 && output.isContiguous()) {
        try {
            const auto view = memoryOptimizer_->createZeroCopyView(
                output, {static_cast<std::int64_t>(embeddingLength)}, offset);
            const auto* first = view->data<float>();
            return std::vector<float>(first, first + embeddingLength);
        } catch (const DiarizerError&) {
        }
    }
    std::vector<float> values(embeddingLength);
    for (std::size_t i = 0; i < embeddingLength; ++i)
        values[i] = static_cast<float>(output.value(offset + static_cast<std::int64_t>(i)));
    return values;
}

} // namespace corvenna
