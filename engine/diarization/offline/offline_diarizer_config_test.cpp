#include "engine/diarization/offline/offline_diarization_error.h"
#include "engine/diarization/offline/offline_diarizer_config.h"

#include <functional>
#include <gtest/gtest.h>
#include <limits>

namespace corvenna {
namespace {

using Kind = OfflineDiarizationError::Kind;

std::optional<OfflineDiarizationError> validationError(const OfflineDiarizerConfig& config) {
    try {
        config.validate();
    } catch (const OfflineDiarizationError& e) {
        return e;
    }
    return std::nullopt;
}

TEST(OfflineDiarizerConfig, DefaultsPassWithTheirWindowAndStep) {
    const auto config = OfflineDiarizerConfig::defaults();
    EXPECT_FALSE(validationError(config));
    EXPECT_EQ(config.samplesPerWindow(), 160000);
    EXPECT_EQ(config.samplesPerStep(), 32000);
    EXPECT_FALSE(config.exposeChunkEmbeddings);
    EXPECT_FALSE(config.exportSettings.embeddingsPath);
    EXPECT_EQ(config.embedding.skipStrategy.kind, OfflineDiarizerConfig::EmbeddingSkipStrategy::Kind::none);
}

TEST(OfflineDiarizerConfig, EachRuleHasItsMessage) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::function<void(OfflineDiarizerConfig&)> change;
        Kind kind;
        std::string message;
    };
    const Case cases[] = {
        {[](auto& c) { c.clustering.threshold = 0.0; }, Kind::invalidConfiguration,
         "Invalid configuration: clustering.threshold must be within (0, 2], got 0.0"},
        {[&](auto& c) { c.clustering.threshold = nan; }, Kind::invalidConfiguration,
         "Invalid configuration: clustering.threshold must be within (0, 2], got nan"},
        {[](auto& c) { c.clustering.warmStartFa = 0.0; }, Kind::invalidConfiguration,
         "Invalid configuration: clustering warm-start Fa/Fb must be positive (Fa=0.0, Fb=0.8)"},
        {[](auto& c) { c.segmentation.windowDurationSeconds = -1; }, Kind::invalidConfiguration,
         "Invalid configuration: segmentation.windowDurationSeconds must be positive, got -1.0"},
        {[](auto& c) { c.segmentation.windowDurationSeconds = 1e300; }, Kind::invalidConfiguration,
         "Invalid configuration: segmentation.windowDurationSeconds must be positive, got 1e+300"},
        {[](auto& c) { c.segmentation.sampleRate = 0; }, Kind::invalidConfiguration,
         "Invalid configuration: sampleRate must be positive"},
        {[](auto& c) { c.segmentation.stepRatio = 0.0; }, Kind::invalidConfiguration,
         "Invalid configuration: segmentation.stepRatio must be within (0, 1], got 0.0"},
        {[](auto& c) { c.segmentation.stepRatio = 1.5; }, Kind::invalidConfiguration,
         "Invalid configuration: segmentation.stepRatio must be within (0, 1], got 1.5"},
        {[](auto& c) { c.embedding.batchSize = 0; }, Kind::invalidBatchSize,
         "Invalid batch size: embeddingBatchSize must be > 0"},
        {[](auto& c) { c.embedding.batchSize = 33; }, Kind::invalidBatchSize,
         "Invalid batch size: embeddingBatchSize must be <= 32 to fit PLDA batch limits"},
        {[](auto& c) { c.vbx.maxIterations = 0; }, Kind::invalidConfiguration,
         "Invalid configuration: maxVBxIterations must be > 0, got 0"},
        {[](auto& c) { c.vbx.convergenceTolerance = 0; }, Kind::invalidConfiguration,
         "Invalid configuration: convergenceTolerance must be positive"},
        {[](auto& c) { c.embedding.minSegmentDurationSeconds = -0.1; }, Kind::invalidConfiguration,
         "Invalid configuration: embedding.minSegmentDuration must be >= 0"},
        {[](auto& c) { c.postProcessing.minGapDurationSeconds = -1; }, Kind::invalidConfiguration,
         "Invalid configuration: minGapDuration must be >= 0"},
        {[](auto& c) { c.zeroVoteReembed.minDurationSeconds = -0.5; }, Kind::invalidConfiguration,
         "Invalid configuration: zeroVoteReembed.minDurationSeconds must be >= 0, got -0.5"},
        {[](auto& c) { c.segmentation.minDurationOn = -1; }, Kind::invalidConfiguration,
         "Invalid configuration: segmentation.minDurationOn must be >= 0"},
        {[](auto& c) { c.segmentation.minDurationOff = -1; }, Kind::invalidConfiguration,
         "Invalid configuration: segmentation.minDurationOff must be >= 0"},
        {[](auto& c) {
             c.segmentation.speechOnsetThreshold = 1.2f;
             c.segmentation.speechOffsetThreshold = 2.0f;
         },
         Kind::invalidConfiguration,
         "Invalid configuration: speechOnsetThreshold must be within [0, 1], got 1.2"},
        {[](auto& c) { c.segmentation.speechOffsetThreshold = 0.7f; }, Kind::invalidConfiguration,
         "Invalid configuration: speechOffsetThreshold must be within [0, speechOnsetThreshold], got 0.7"},
        {[](auto& c) {
             c.clustering.threshold = 3;
             c.embedding.batchSize = 0;
         },
         Kind::invalidConfiguration,
         "Invalid configuration: clustering.threshold must be within (0, 2], got 3.0"},
    };
    for (const auto& c : cases) {
        auto config = OfflineDiarizerConfig::defaults();
        c.change(config);
        const auto error = validationError(config);
        ASSERT_TRUE(error) << c.message;
        EXPECT_EQ(error->kind(), c.kind);
        EXPECT_EQ(std::string(error->what()), c.message);
    }
}

TEST(OfflineDiarizerConfig, BoundaryValuesPass) {
    auto config = OfflineDiarizerConfig::defaults();
    config.clustering.threshold = 2.0;
    config.segmentation.stepRatio = 1.0;
    config.embedding.batchSize = 32;
    config.segmentation.speechOffsetThreshold = config.segmentation.speechOnsetThreshold;
    EXPECT_FALSE(validationError(config));
}

TEST(OfflineDiarizerConfig, StepIsAtLeastOneSample) {
    auto config = OfflineDiarizerConfig::defaults();
    config.segmentation.stepRatio = 1e-9;
    EXPECT_EQ(config.samplesPerStep(), 1);
    config.segmentation.windowDurationSeconds = std::numeric_limits<double>::infinity();
    EXPECT_THROW(config.samplesPerWindow(), OfflineDiarizationError);
}

TEST(OfflineDiarizerConfig, SpeakerCountsAndFlatNames) {
    auto config = OfflineDiarizerConfig::defaults().withSpeakers(2, 5);
    auto exact = config.withSpeakers(3);
    EXPECT_EQ(exact.clustering.numSpeakers, 3);
    EXPECT_FALSE(exact.clustering.minSpeakers);
    EXPECT_FALSE(exact.clustering.maxSpeakers);
    auto bounded = exact.withSpeakers(2, std::nullopt);
    EXPECT_FALSE(bounded.clustering.numSpeakers);
    EXPECT_EQ(bounded.clustering.minSpeakers, 2);
    EXPECT_FALSE(bounded.clustering.maxSpeakers);

    config.clusteringThreshold() = 0.4;
    config.Fa() = 0.1;
    config.embeddingExportPath() = "/tmp/x.json";
    EXPECT_EQ(config.clustering.threshold, 0.4);
    EXPECT_EQ(config.clustering.warmStartFa, 0.1);
    EXPECT_EQ(config.exportSettings.embeddingsPath, "/tmp/x.json");

    OfflineDiarizerConfig::FlatValues flat;
    flat.clusteringThreshold = 0.5;
    flat.maxVBxIterations = 7;
    flat.exclusiveSegments = false;
    const OfflineDiarizerConfig fromFlat(flat);
    EXPECT_EQ(fromFlat.clustering.threshold, 0.5);
    EXPECT_EQ(fromFlat.vbx.maxIterations, 7);
    EXPECT_FALSE(fromFlat.postProcessing.exclusiveSegments);
    EXPECT_TRUE(fromFlat.clustering.constrainedAssignment);
    EXPECT_FALSE(fromFlat.zeroVoteReembed.enabled);
}

TEST(OfflineDiarizationError, Descriptions) {
    EXPECT_EQ(std::string(OfflineDiarizationError::noSpeechDetected().what()), "No speech detected in audio");
    EXPECT_EQ(std::string(OfflineDiarizationError::modelNotLoaded("FBank").what()),
              "Model not loaded: FBank");
    EXPECT_EQ(std::string(OfflineDiarizationError::exportFailed("x").what()), "Failed to export data: x");
    EXPECT_EQ(std::string(OfflineDiarizationError::processingFailed("y").what()), "Processing failed: y");
}

} // namespace
} // namespace corvenna
