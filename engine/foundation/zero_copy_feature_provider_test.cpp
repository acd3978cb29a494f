#include "engine/foundation/zero_copy_diarizer_feature_provider.h"
#include "engine/foundation/zero_copy_feature_provider.h"
#include "platform/neural/model.h"
#include "testing/platform/neural/scripted_backend.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using namespace platform::neural;

MultiArrayPtr array(float value) {
    auto result = MultiArray::make({1}, ElementType::Float32);
    result->setValue(0, value);
    return result;
}

TEST(ZeroCopyFeatureProvider, HoldsTheGivenArraysThemselves) {
    const auto audio = array(1);
    const ZeroCopyFeatureProvider provider(FeatureMap{{"audio", audio}});
    EXPECT_EQ(provider.featureNames(), (std::set<std::string>{"audio"}));
    EXPECT_EQ(provider.multiArray("audio"), audio);
    EXPECT_FALSE(provider.featureValue("mask").has_value());

    const ZeroCopyDiarizerFeatureProvider diarizer(FeatureMap{{"audio", audio}});
    EXPECT_EQ(diarizer.multiArray("audio"), audio);
    EXPECT_FALSE(diarizer.featureValue("mask").has_value());
}

TEST(ZeroCopyFeatureProvider, ChainsAnOutputIntoAnInput) {
    const auto embedding = array(2);
    const DictionaryFeatureProvider output(FeatureMap{{"embedding", embedding}});

    const auto chained = ZeroCopyFeatureProvider::chain(output, "embedding", "features");
    ASSERT_TRUE(chained.has_value());
    EXPECT_EQ(chained->featureNames(), (std::set<std::string>{"features"}));
    EXPECT_EQ(chained->multiArray("features"), embedding);
    EXPECT_FALSE(ZeroCopyFeatureProvider::chain(output, "missing", "features").has_value());

    const auto other = array(3);
    const auto mask = array(4);
    const auto diarizer = ZeroCopyDiarizerFeatureProvider::chain(
        output, "embedding", "features", FeatureMap{{"features", other}, {"mask", mask}});
    ASSERT_TRUE(diarizer.has_value());
    EXPECT_EQ(diarizer->multiArray("features"), embedding); // the chained value wins
    EXPECT_EQ(diarizer->multiArray("mask"), mask);
    EXPECT_FALSE(ZeroCopyDiarizerFeatureProvider::chain(output, "missing", "features", {}).has_value());
}

TEST(ZeroCopyFeatureProvider, BatchesPairsOfWaveformsAndMasks) {
    const std::vector<MultiArrayPtr> waveforms{array(1), array(2), array(3)};
    const std::vector<MultiArrayPtr> masks{array(10), array(20)};
    const auto batch = ZeroCopyDiarizerFeatureProvider::batchProvider(waveforms, masks);
    ASSERT_EQ(batch.size(), 2u);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        EXPECT_EQ(batch[i].featureNames(), (std::set<std::string>{"mask", "waveform"}));
        EXPECT_EQ(batch[i].multiArray("waveform"), waveforms[i]);
        EXPECT_EQ(batch[i].multiArray("mask"), masks[i]);
    }
    EXPECT_TRUE(ZeroCopyDiarizerFeatureProvider::batchProvider({}, {}).empty());
}

TEST(ZeroCopyFeatureProvider, CarriesOneModelsOutputIntoTheNextWithoutCopying) {
    testing_support::TempDir temp;
    std::vector<const MultiArray*> received;
    ModelDescription first;
    first.outputs = {FeatureDescription::multiArray("embedding", {1}, ElementType::Float32)};
    ModelDescription second;
    second.inputs = {FeatureDescription::multiArray("features", {1}, ElementType::Float32)};
    const auto produced = array(5);
    const auto a =
        registerScriptedModel("producer", ScriptedModel::single(first, [&](const FeatureProvider&, State*) {
                                  return FeatureMap{{"embedding", produced}};
                              }));
    const auto b = registerScriptedModel(
        "consumer", ScriptedModel::single(second, [&](const FeatureProvider& in, State*) {
            received.push_back(in.multiArray("features").get());
            return FeatureMap{};
        }));
    writeScriptedModelFolder(temp / "A.mlmodelc", "producer");
    writeScriptedModelFolder(temp / "B.mlmodelc", "consumer");
    const auto output = Model::load(temp / "A.mlmodelc")->prediction(ZeroCopyFeatureProvider(FeatureMap{}));
    const auto input = ZeroCopyDiarizerFeatureProvider::chain(output, "embedding", "features", {});
    ASSERT_TRUE(input.has_value());
    Model::load(temp / "B.mlmodelc")->prediction(*input);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], produced.get());
}

} // namespace
} // namespace corvenna
