#include "engine/asr/streaming/streaming_model_variant.h"
#include "engine/asr/streaming/streaming_nemotron_asr_manager.h"
#include "engine/asr/streaming/streaming_unified_asr_manager.h"
#include "engine/asr/streaming/unified_asr_manager.h"
#include "engine/foundation/asr_error.h"

#include <gtest/gtest.h>
#include <set>

namespace corvenna {
namespace {

TEST(StreamingModelVariant, RawValues) {
    EXPECT_EQ(platform::fromString<StreamingModelVariant>("nemotron-560ms"),
              StreamingModelVariant::nemotron560ms);
    EXPECT_EQ(platform::fromString<StreamingModelVariant>("nemotron-560"), std::nullopt);
    EXPECT_EQ(platform::fromString<StreamingModelVariant>("Nemotron-560ms"), std::nullopt);
    EXPECT_EQ(platform::fromString<StreamingEngineFamily>("parakeet-unified"),
              StreamingEngineFamily::parakeetUnified);
    EXPECT_EQ(platform::fromString<StreamingEngineFamily>("unified"), std::nullopt);
}

TEST(StreamingModelVariant, Table) {
    EXPECT_EQ(nemotronChunkSize(StreamingModelVariant::nemotron1120ms), NemotronChunkSize::ms1120);
    EXPECT_EQ(eouChunkSize(StreamingModelVariant::nemotron1120ms), std::nullopt);
    EXPECT_EQ(nemotronChunkSize(StreamingModelVariant::parakeetEou320ms), std::nullopt);
    EXPECT_EQ(eouChunkSize(StreamingModelVariant::parakeetEou320ms), StreamingChunkSize::ms320);
    std::set<Repo> nemotronRepos;
    for (const auto& [variant, raw] : platform::EnumNames<StreamingModelVariant>::names) {
        if (engineFamily(variant) == StreamingEngineFamily::parakeetUnified) {
            EXPECT_EQ(repo(variant), Repo::parakeetUnified) << raw;
        }
        if (engineFamily(variant) == StreamingEngineFamily::nemotron)
            nemotronRepos.insert(repo(variant));
    }
    EXPECT_EQ(nemotronRepos.size(), 3u);
    EXPECT_EQ(displayName(StreamingModelVariant::parakeetUnifiedOffline15s),
              "Parakeet Unified 0.6B (offline 15s batch)");
}

TEST(StreamingModelVariant, FactoryBuildsUnloadedRecognisers) {
    const auto eou = createManager(StreamingModelVariant::parakeetEou320ms);
    EXPECT_EQ(eou->displayName(), "Parakeet EOU 120M (630ms)");
    const auto nemotron = createManager(StreamingModelVariant::nemotron560ms);
    EXPECT_EQ(nemotron->displayName(), "Nemotron 0.6B (2240ms)");
    // The default configuration reaches the recogniser unchanged.
    const auto* typed = dynamic_cast<StreamingNemotronAsrManager*>(nemotron.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->mlConfiguration().computeUnits, platform::neural::ModelConfiguration{}.computeUnits);
    EXPECT_THROW(nemotron->processBufferedAudio(), ASRError);

    const auto streaming = createManager(StreamingModelVariant::parakeetUnified640ms);
    const auto* unified = dynamic_cast<StreamingUnifiedAsrManager*>(streaming.get());
    ASSERT_NE(unified, nullptr);
    EXPECT_EQ(unified->config(), UnifiedConfig::parakeet(7, 1));
    EXPECT_EQ(unified->encoderPrecision(), UnifiedEncoderPrecision::int8);
    EXPECT_EQ(streaming->displayName(), "Parakeet Unified 0.6B (640ms)");
    const auto offline = createManager(StreamingModelVariant::parakeetUnifiedOffline15s);
    const auto* batch = dynamic_cast<UnifiedAsrManager*>(offline.get());
    ASSERT_NE(batch, nullptr);
    EXPECT_EQ(batch->config(), UnifiedConfig::parakeet(13, 13));
    EXPECT_EQ(offline->displayName(), "Parakeet Unified 0.6B (offline 15s batch)");
}

TEST(StreamingModelVariant, UnifiedConfigurations) {
    struct Case {
        StreamingModelVariant variant;
        std::optional<std::pair<std::int64_t, std::int64_t>> chunkAndRight;
    };
    const Case cases[] = {
        {StreamingModelVariant::parakeetUnified2080ms, std::pair{13, 13}},
        {StreamingModelVariant::parakeetUnified1120ms, std::pair{7, 7}},
        {StreamingModelVariant::parakeetUnified320ms, std::pair{2, 2}},
        {StreamingModelVariant::parakeetUnified640ms, std::pair{7, 1}},
        {StreamingModelVariant::parakeetUnifiedOffline15s, std::nullopt},
        {StreamingModelVariant::nemotron560ms, std::nullopt},
        {StreamingModelVariant::parakeetEou160ms, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto config = unifiedConfig(c.variant);
        ASSERT_EQ(config.has_value(), c.chunkAndRight.has_value()) << platform::toString(c.variant);
        if (config) {
            EXPECT_EQ(config->leftFrames, 70);
            EXPECT_EQ(std::pair(config->chunkFrames, config->rightFrames), *c.chunkAndRight);
            // The display name's latency is the configuration's.
            EXPECT_NE(displayName(c.variant).find(std::to_string(config->latencyMs()) + "ms"),
                      std::string::npos);
        }
    }
}

} // namespace
} // namespace corvenna
