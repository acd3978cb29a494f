#include "engine/diarization/common/diarizer_config.h"
#include "engine/diarization/common/model_paths.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

TEST(DiarizerConfig, DefaultsAreTheDocumentedValues) {
    const DiarizerConfig config;
    EXPECT_EQ(config, DiarizerConfig::defaults());
    EXPECT_FLOAT_EQ(config.clusteringThreshold, 0.7f);
    EXPECT_FLOAT_EQ(config.minSpeechDuration, 1.0f);
    EXPECT_FLOAT_EQ(config.minEmbeddingUpdateDuration, 2.0f);
    EXPECT_FLOAT_EQ(config.minSilenceGap, 0.5f);
    EXPECT_EQ(config.numClusters, -1);
    EXPECT_FLOAT_EQ(config.minActiveFramesCount, 10.0f);
    EXPECT_FALSE(config.debugMode);
    EXPECT_FLOAT_EQ(config.chunkDuration, 10.0f);
    EXPECT_FLOAT_EQ(config.chunkOverlap, 0.0f);
}

TEST(ModelPaths, HoldsBothPaths) {
    const ModelPaths paths{"/m/seg", "/m/emb"};
    EXPECT_EQ(paths.segmentationPath, std::filesystem::path("/m/seg"));
    EXPECT_EQ(paths.embeddingPath, std::filesystem::path("/m/emb"));
}

} // namespace
} // namespace corvenna
