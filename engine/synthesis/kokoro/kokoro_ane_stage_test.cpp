#include "engine/synthesis/kokoro/kokoro_ane_stage.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

TEST(KokoroAneStage, RawValuesAndBundlesInChainOrder) {
    const std::pair<std::string_view, std::string_view> expected[] = {
        {"albert", "KokoroAlbert.mlmodelc"},       {"postAlbert", "KokoroPostAlbert.mlmodelc"},
        {"alignment", "KokoroAlignment.mlmodelc"}, {"prosody", "KokoroProsody_v2.mlmodelc"},
        {"noise", "KokoroNoise_v2.mlmodelc"},      {"vocoder", "KokoroVocoder.mlmodelc"},
        {"tail", "KokoroTail_v2.mlmodelc"},
    };
    for (std::size_t i = 0; i < allKokoroAneStages.size(); ++i) {
        EXPECT_EQ(platform::toString(allKokoroAneStages[i]), expected[i].first);
        EXPECT_EQ(bundleName(allKokoroAneStages[i]), expected[i].second);
        EXPECT_EQ(platform::fromString<KokoroAneStage>(expected[i].first), allKokoroAneStages[i]);
    }
    EXPECT_FALSE(platform::fromString<KokoroAneStage>("PostAlbert").has_value());
}

} // namespace
} // namespace corvenna
