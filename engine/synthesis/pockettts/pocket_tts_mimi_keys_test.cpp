#include "engine/synthesis/pockettts/pocket_tts_mimi_keys.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using platform::neural::ElementType;
using platform::neural::FeatureDescription;
using platform::neural::ModelDescription;
using platform::neural::Shape;
using Pairs = std::vector<PocketTtsMimiKeys::StatePair>;
using Named = std::vector<std::pair<std::string, Shape>>;

ModelDescription decoder(const Named& inputs, const Named& outputs) {
    ModelDescription description;
    for (const auto& [name, shape] : inputs)
        description.inputs.push_back(FeatureDescription::multiArray(name, shape, ElementType::Float32));
    for (const auto& [name, shape] : outputs)
        description.outputs.push_back(FeatureDescription::multiArray(name, shape, ElementType::Float32));
    return description;
}

const Shape audio{1, 1, 1920}, conv{1, 512, 3};

TEST(PocketTtsMimiKeys, PairsStatesBySameNameThenByShapeInFixedOrder) {
    const auto keys = PocketTtsMimiKeys::discover(decoder(
        {{"latent", {1, 32}},
         {"res1_conv0_prev", conv},
         {"res0_conv0_prev", conv},
         {"attn0_cache", conv},
         {"extra_state", {4}}},
        {{"var_12", conv}, {"audio", audio}, {"var_7", conv}, {"attn0_cache", conv}, {"var_99", {4}}}));
    EXPECT_EQ(keys.audioOutput, "audio");
    EXPECT_EQ(
        keys.stateMapping,
        (Pairs{{"attn0_cache", "attn0_cache"}, {"res0_conv0_prev", "var_7"}, {"res1_conv0_prev", "var_12"}}));
    EXPECT_FALSE(keys.stateShapes.contains("latent"));
    EXPECT_EQ(keys.stateShapes.at("extra_state"), Shape{4});
    const auto bare = PocketTtsMimiKeys::discover(decoder({}, {{"a", audio}}));
    EXPECT_TRUE(bare.stateMapping.empty());
    EXPECT_TRUE(bare.stateShapes.empty());
}

TEST(PocketTtsMimiKeys, ReportsMissingAudioAndUnmatchedStates) {
    struct Case {
        ModelDescription description;
        std::string message;
    } cases[] = {
        {decoder({}, {{"a", {1, 1920}}, {"b", {1, 1, 960}}}),
         "PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output"},
        {decoder({{"conv0_prev", conv}}, {{"a", audio}, {"x", {1, 512, 4}}}),
         "PocketTTS Mimi decoder: no output of shape [1, 512, 3] for state input 'conv0_prev'"},
    };
    for (const auto& c : cases) {
        try {
            PocketTtsMimiKeys::discover(c.description);
            ADD_FAILURE() << c.message;
        } catch (const PocketTtsMimiKeys::DiscoveryError& error) {
            EXPECT_EQ(error.what(), c.message);
        }
    }
}

} // namespace
} // namespace corvenna
