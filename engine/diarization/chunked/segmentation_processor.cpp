#include "engine/diarization/chunked/segmentation_processor.h"

#include "engine/foundation/diarizer_error.h"
#include "engine/foundation/zero_copy_diarizer_feature_provider.h"

#include <algorithm>
#include <array>

namespace corvenna {
namespace {

namespace neural = platform::neural;

// The local speakers of each powerset class.
constexpr std::array<std::array<int, 2>, 7> kMembers = {
    {{-1, -1}, {0, -1}, {1, -1}, {2, -1}, {0, 1}, {0, 2}, {1, 2}}};

// The first index of the highest score; NaN scores never win.
std::size_t firstMaximum(const std::vector<float>& scores) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < scores.size(); ++i) {
        if (scores[i] > scores[best] || (scores[best] != scores[best] && scores[i] == scores[i]))
            best = i;
    }
    return best;
}

void markClass(std::vector<float>& speakers, std::size_t klass) {
    if (klass >= kMembers.size())
        return;
    for (const int member : kMembers[klass]) {
        if (member >= 0)
            speakers[static_cast<std::size_t>(member)] = 1.0f;
    }
}

} // namespace

SegmentationProcessor::SegmentationProcessor()
    : logger_("Segmentation"), memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {}

SegmentationProcessor::Result SegmentationProcessor::getSegments(std::span<const float> audioChunk,
                                                                 const neural::Model& segmentationModel,
                                                                 std::int64_t chunkSize) const {
    const auto audio = memoryOptimizer_->createAlignedArray({1, 1, chunkSize}, neural::ElementType::Float32);
    const auto copied = std::min<std::size_t>(audioChunk.size(), static_cast<std::size_t>(chunkSize));
    auto* data = audio->data<float>();
    std::copy_n(audioChunk.begin(), copied, data);
    std::fill(data + copied, data + chunkSize, 0.0f);
    const ZeroCopyDiarizerFeatureProvider inputs({{"audio", audio}});
    auto outputs = segmentationModel.prediction(inputs);
    const auto segments = outputs.multiArray("segments");
    if (!segments)
        throw DiarizerError::processingFailed("Missing segments output from segmentation model");
    const auto& shape = segments->shape();
    if (shape.size() != 3 || shape[0] < 1 || shape[2] < 1 || shape[2] > 7)
        throw DiarizerError::processingFailed(
            "Segmentation output must be [batch, frames, classes] with 1 to 7 "
            "classes, not " +
            neural::describeShape(shape));
    // Batch 0 only, frame after frame.
    const auto frames = static_cast<std::size_t>(shape[1]);
    const auto classes = static_cast<std::size_t>(shape[2]);
    const auto values = neural::floatValues(*segments);
    std::vector<std::vector<std::vector<float>>> scores(1, std::vector<std::vector<float>>(frames));
    for (std::size_t f = 0; f < frames; ++f)
        scores[0][f].assign(values.begin() + static_cast<std::ptrdiff_t>(f * classes),
                            values.begin() + static_cast<std::ptrdiff_t>((f + 1) * classes));
    return {powersetConversionOptimized(scores), std::move(outputs)};
}

SegmentationProcessor::Segments SegmentationProcessor::powersetConversionOptimized(
    const std::vector<std::vector<std::vector<float>>>& scores) const {
    if (scores.empty())
        return {};
    const auto batch = static_cast<std::int64_t>(scores.size());
    const auto frames = static_cast<std::int64_t>(scores[0].size());
    neural::MultiArrayPtr flat;
    try {
        flat = memoryOptimizer_->createAlignedArray({batch, frames, 3}, neural::ElementType::Float32);
    } catch (const DiarizerError&) {
        return powersetConversionFallback(scores);
    }
    auto* data = flat->data<float>();
    const std::int64_t rowStride = flat->strides()[1];
    for (std::int64_t b = 0; b < batch; ++b) {
        for (std::int64_t f = 0;
             f < frames && f < static_cast<std::int64_t>(scores[static_cast<std::size_t>(b)].size()); ++f) {
            const auto& row = scores[static_cast<std::size_t>(b)][static_cast<std::size_t>(f)];
            if (row.empty())
                continue;
            std::vector<float> speakers(3, 0.0f);
            markClass(speakers, firstMaximum(row));
            std::copy(speakers.begin(), speakers.end(), data + (b * frames + f) * rowStride);
        }
    }
    Segments result(
        static_cast<std::size_t>(batch),
        std::vector<std::vector<float>>(static_cast<std::size_t>(frames), std::vector<float>(3, 0.0f)));
    for (std::int64_t b = 0; b < batch; ++b) {
        for (std::int64_t f = 0; f < frames; ++f) {
            const float* row = data + (b * frames + f) * rowStride;
            std::copy(row, row + 3, result[static_cast<std::size_t>(b)][static_cast<std::size_t>(f)].begin());
        }
    }
    return result;
}

SegmentationProcessor::Segments SegmentationProcessor::powersetConversionFallback(
    const std::vector<std::vector<std::vector<float>>>& scores) {
    Segments result;
    for (const auto& batch : scores) {
        auto& frames = result.emplace_back(batch.size(), std::vector<float>(3, 0.0f));
        for (std::size_t f = 0; f < batch.size(); ++f) {
            if (!batch[f].empty())
                markClass(frames[f], firstMaximum(batch[f]));
        }
    }
    return result;
}

} // namespace corvenna
