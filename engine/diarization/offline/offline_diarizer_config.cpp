#include "engine/diarization/offline/offline_diarizer_config.h"

#include "engine/diarization/offline/offline_diarization_error.h"
#include "engine/foundation/number_text.h"

#include <cmath>

namespace corvenna {
namespace {

using number_text::shortest;

OfflineDiarizationError invalid(const std::string& message) {
    return OfflineDiarizationError::invalidConfiguration(message);
}

// windowDurationSeconds × sampleRate when it is finite and fits 64 bits after truncation.
std::optional<std::int64_t> windowProduct(const OfflineDiarizerConfig::Segmentation& segmentation) {
    const double product = segmentation.windowDurationSeconds * static_cast<double>(segmentation.sampleRate);
    if (!std::isfinite(product) || product >= 9223372036854775808.0 || product <= -9223372036854775808.0)
        return std::nullopt;
    return static_cast<std::int64_t>(product);
}

std::string windowMessage(double window) {
    return "segmentation.windowDurationSeconds must be positive, got " + shortest(window);
}

} // namespace

OfflineDiarizerConfig::OfflineDiarizerConfig(Segmentation segmentationValue, Embedding embeddingValue,
                                             Clustering clusteringValue, VBx vbxValue,
                                             PostProcessing postProcessingValue,
                                             ZeroVoteReembed zeroVoteReembedValue, Export exportSettingsValue,
                                             bool exposeChunkEmbeddingsValue)
    : segmentation(segmentationValue), embedding(embeddingValue), clustering(std::move(clusteringValue)),
      vbx(vbxValue), postProcessing(postProcessingValue), zeroVoteReembed(zeroVoteReembedValue),
      exportSettings(std::move(exportSettingsValue)), exposeChunkEmbeddings(exposeChunkEmbeddingsValue) {}

OfflineDiarizerConfig::OfflineDiarizerConfig(const FlatValues& flat) {
    clustering.threshold = flat.clusteringThreshold;
    clustering.warmStartFa = flat.Fa;
    clustering.warmStartFb = flat.Fb;
    segmentation.windowDurationSeconds = flat.windowDuration;
    segmentation.sampleRate = flat.sampleRate;
    segmentation.stepRatio = flat.segmentationStepRatio;
    embedding.batchSize = flat.embeddingBatchSize;
    embedding.excludeOverlap = flat.embeddingExcludeOverlap;
    embedding.skipStrategy = flat.embeddingSkipStrategy;
    embedding.minSegmentDurationSeconds = flat.minSegmentDuration;
    postProcessing.minGapDurationSeconds = flat.minGapDuration;
    postProcessing.exclusiveSegments = flat.exclusiveSegments;
    segmentation.speechOnsetThreshold = flat.speechOnsetThreshold;
    segmentation.speechOffsetThreshold = flat.speechOffsetThreshold;
    segmentation.minDurationOn = flat.segmentationMinDurationOn;
    segmentation.minDurationOff = flat.segmentationMinDurationOff;
    vbx.maxIterations = flat.maxVBxIterations;
    vbx.convergenceTolerance = flat.convergenceTolerance;
    exportSettings.embeddingsPath = flat.embeddingExportPath;
}

std::int64_t OfflineDiarizerConfig::samplesPerWindow() const {
    const auto product = windowProduct(segmentation);
    if (!product)
        throw invalid(windowMessage(segmentation.windowDurationSeconds));
    return *product;
}

std::int64_t OfflineDiarizerConfig::samplesPerStep() const {
    const double step = static_cast<double>(samplesPerWindow()) * segmentation.stepRatio;
    if (!(step >= 1))
        return 1;
    if (step >= 9223372036854775808.0)
        return samplesPerWindow();
    return static_cast<std::int64_t>(step);
}

OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakers(std::optional<std::int64_t> min,
                                                          std::optional<std::int64_t> max) const {
    OfflineDiarizerConfig copy = *this;
    copy.clustering.minSpeakers = min;
    copy.clustering.maxSpeakers = max;
    copy.clustering.numSpeakers = std::nullopt;
    return copy;
}

OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakers(std::int64_t exactly) const {
    OfflineDiarizerConfig copy = *this;
    copy.clustering.numSpeakers = exactly;
    copy.clustering.minSpeakers = std::nullopt;
    copy.clustering.maxSpeakers = std::nullopt;
    return copy;
}

void OfflineDiarizerConfig::validate() const {
    const auto& c = clustering;
    const auto& s = segmentation;
    if (!(c.threshold > 0 && c.threshold <= 2))
        throw invalid("clustering.threshold must be within (0, 2], got " + shortest(c.threshold));
    if (!(c.warmStartFa > 0 && c.warmStartFb > 0)) {
        throw invalid("clustering warm-start Fa/Fb must be positive (Fa=" + shortest(c.warmStartFa) +
                      ", Fb=" + shortest(c.warmStartFb) + ")");
    }
    // A window whose sample count cannot be represented is refused with the same sentence.
    if (!(s.windowDurationSeconds > 0) || !windowProduct(s))
        throw invalid(windowMessage(s.windowDurationSeconds));
    if (!(s.sampleRate >= 1))
        throw invalid("sampleRate must be positive");
    if (!(s.stepRatio > 0 && s.stepRatio <= 1))
        throw invalid("segmentation.stepRatio must be within (0, 1], got " + shortest(s.stepRatio));
    if (!(embedding.batchSize >= 1))
        throw OfflineDiarizationError::invalidBatchSize("embeddingBatchSize must be > 0");
    if (!(embedding.batchSize <= 32))
        throw OfflineDiarizationError::invalidBatchSize(
            "embeddingBatchSize must be <= 32 to fit PLDA batch limits");
    if (!(vbx.maxIterations >= 1))
        throw invalid("maxVBxIterations must be > 0, got " + std::to_string(vbx.maxIterations));
    if (!(vbx.convergenceTolerance > 0))
        throw invalid("convergenceTolerance must be positive");
    if (!(embedding.minSegmentDurationSeconds >= 0))
        throw invalid("embedding.minSegmentDuration must be >= 0");
    if (!(postProcessing.minGapDurationSeconds >= 0))
        throw invalid("minGapDuration must be >= 0");
    if (!(zeroVoteReembed.minDurationSeconds >= 0)) {
        throw invalid("zeroVoteReembed.minDurationSeconds must be >= 0, got " +
                      shortest(zeroVoteReembed.minDurationSeconds));
    }
    if (!(s.minDurationOn >= 0))
        throw invalid("segmentation.minDurationOn must be >= 0");
    if (!(s.minDurationOff >= 0))
        throw invalid("segmentation.minDurationOff must be >= 0");
    if (!(s.speechOnsetThreshold >= 0 && s.speechOnsetThreshold <= 1))
        throw invalid("speechOnsetThreshold must be within [0, 1], got " + shortest(s.speechOnsetThreshold));
    if (!(s.speechOffsetThreshold >= 0 && s.speechOffsetThreshold <= s.speechOnsetThreshold)) {
        throw invalid("speechOffsetThreshold must be within [0, speechOnsetThreshold], got " +
                      shortest(s.speechOffsetThreshold));
    }
}

} // namespace corvenna
