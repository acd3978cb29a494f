#include "engine/synthesis/pockettts/pocket_tts_compute_units.h"
#include "engine/synthesis/pockettts/pocket_tts_error.h"
#include "engine/synthesis/pockettts/pocket_tts_language.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using Units = platform::neural::ComputeUnits;
using Placement = PocketTtsModelPlacement;

TEST(PocketTtsLanguage, RawValuesFoldersAndLayers) {
    struct Case {
        std::string_view raw;
        std::optional<PocketTtsLanguage> language;
    } cases[] = {{"french", std::nullopt},
                 {"English", std::nullopt},
                 {"french_24l", PocketTtsLanguage::french24L},
                 {"english", PocketTtsLanguage::english},
                 {"german_24l", PocketTtsLanguage::german24L}};
    for (const auto& c : cases)
        EXPECT_EQ(platform::fromString<PocketTtsLanguage>(c.raw), c.language) << c.raw;
    EXPECT_EQ(repoSubdirectory(PocketTtsLanguage::german24L), "v2.1/german_24l");
    for (const auto& [language, raw] : platform::EnumNames<PocketTtsLanguage>::names)
        EXPECT_EQ(transformerLayers(language), raw.ends_with("_24l") ? 24 : 6) << raw;
    EXPECT_EQ(platform::fromString<Placement>("ane-state"), Placement::aneState);
    EXPECT_EQ(platform::fromString<Placement>("aneState"), std::nullopt);
}

TEST(PocketTtsComputeUnits, ResolvesUnsetFieldsByPlacement) {
    using R = PocketTtsComputeUnits::Resolved;
    struct Case {
        PocketTtsComputeUnits units;
        Placement placement;
        R expected;
    } cases[] = {
        {{}, Placement::ane, {Units::all, Units::cpuAndNeuralEngine, Units::all, Units::cpuOnly}},
        {{}, Placement::gpu, {Units::all, Units::all, Units::all, Units::cpuOnly}},
        {{}, Placement::aneState, {Units::all, Units::all, Units::all, Units::cpuOnly}},
        {PocketTtsComputeUnits::uniform(Units::cpuOnly),
         Placement::ane,
         {Units::cpuOnly, Units::cpuOnly, Units::cpuOnly, Units::cpuOnly}},
        {PocketTtsComputeUnits::avoidNeuralEngine(),
         Placement::ane,
         {Units::cpuAndGPU, Units::cpuAndGPU, Units::cpuAndGPU, Units::cpuOnly}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.units.resolved(c.placement), c.expected);
    PocketTtsComputeUnits withEncoder;
    withEncoder.mimiEncoder = Units::cpuOnly;
    EXPECT_NE(withEncoder, PocketTtsComputeUnits::defaults());
}

TEST(PocketTtsComputeUnits, LabelsKnownAndUnknownValues) {
    EXPECT_EQ(pocketTtsLabel(static_cast<Units>(9)), "unknown(9)");
    EXPECT_EQ(pocketTtsLabel(static_cast<Units>(3)), "cpuAndNeuralEngine");
}

TEST(PocketTTSError, FramesItsDetail) {
    EXPECT_STREQ(PocketTTSError::corruptedModel("x").what(), "Model x is corrupted");
    EXPECT_STREQ(PocketTTSError::downloadFailed("").what(), "Download failed: ");
    EXPECT_STREQ(PocketTTSError::modelNotFound("PocketTTS model not initialized").what(),
                 "Model PocketTTS model not initialized not found");
    const TTSError& base = PocketTTSError::processingFailed("boom");
    EXPECT_EQ(base.kind(), TTSError::Kind::processingFailed);
    EXPECT_EQ(base.detail(), "boom");
}

} // namespace
} // namespace corvenna
