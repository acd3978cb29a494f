#include "engine/asr/batch/asr_error.h"
#include "engine/asr/streaming/streaming_model_variant.h"
#include "engine/asr/streaming/streaming_nemotron_asr_manager.h"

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
}

} // namespace
} // namespace corvenna
