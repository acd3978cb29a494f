#include "engine/synthesis/pockettts/pocket_tts_layer_keys.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using platform::neural::ElementType;
using platform::neural::FeatureDescription;
using platform::neural::ModelDescription;
using platform::neural::Shape;
using Kind = PocketTtsLayerKeys::ModelKind;
using Strings = std::vector<std::string>;

const Shape cache{2, 1, 512, 16, 64};

ModelDescription outputs(const std::vector<std::pair<std::string, Shape>>& named) {
    ModelDescription description;
    for (const auto& [name, shape] : named)
        description.outputs.push_back(FeatureDescription::multiArray(name, shape, ElementType::Float32));
    return description;
}

// Six layers named as the exports name them, listed out of order, with the two flow-LM outputs.
ModelDescription flowModel(int caches = 6, int positions = 6, bool transformer = true, bool eos = true) {
    std::vector<std::pair<std::string, Shape>> named;
    for (int i = caches - 1; i >= 0; --i)
        named.emplace_back("new_cache_" + std::to_string(2 * i + 1) + "_x", cache);
    for (int i = positions - 1; i >= 0; --i)
        named.emplace_back("var_" + std::to_string(i * 10 + 3), Shape{1});
    if (transformer)
        named.emplace_back("out", Shape{1, 1, 1024});
    if (eos)
        named.emplace_back("eos", Shape{1, 1, 1});
    named.emplace_back("ignored", Shape{1, 1, 512});
    named.emplace_back("short_cache", Shape{2, 1, 256, 16, 64});
    return outputs(named);
}

TEST(PocketTtsLayerKeys, DiscoversSortedLayersAndFlowOutputs) {
    const auto keys = PocketTtsLayerKeys::discover(flowModel(), Kind::flowLM, 6, "flowlm_step");
    EXPECT_EQ(keys.cacheKeys, (Strings{"new_cache_1_x", "new_cache_3_x", "new_cache_5_x", "new_cache_7_x",
                                       "new_cache_9_x", "new_cache_11_x"}));
    EXPECT_EQ(keys.positionKeys, (Strings{"var_3", "var_13", "var_23", "var_33", "var_43", "var_53"}));
    EXPECT_EQ(keys.transformerOut, "out");
    EXPECT_EQ(keys.eosLogit, "eos");
    EXPECT_FALSE(keys.vCacheKeys);
    const auto conditioner = PocketTtsLayerKeys::discover(flowModel(), Kind::conditioner, 6, "cond_prefill");
    EXPECT_FALSE(conditioner.transformerOut);
    EXPECT_FALSE(conditioner.eosLogit);
}

TEST(PocketTtsLayerKeys, OrdersNamesByLayerThenText) {
    Strings caches = {"new_cache_11_x", "zzz",           "new_cache_1_x", "new_cache_2_x", "aaa",
                      "new_cache_0_x",  "new_cache_3_x", "new_cache_4"};
    PocketTtsLayerKeys::sortByKey(caches, PocketTtsLayerKeys::cacheLayerIndex);
    EXPECT_EQ(caches, (Strings{"new_cache_0_x", "new_cache_1_x", "new_cache_2_x", "new_cache_3_x",
                               "new_cache_11_x", "aaa", "new_cache_4", "zzz"}));
    Strings positions = {"pos_10", "pos", "pos_2"};
    PocketTtsLayerKeys::sortByKey(positions, PocketTtsLayerKeys::trailingNumber);
    EXPECT_EQ(positions, (Strings{"pos_2", "pos_10", "pos"}));
    EXPECT_EQ(PocketTtsLayerKeys::trailingNumber("layer12"), 12);
    EXPECT_EQ(PocketTtsLayerKeys::trailingNumber("12"), 12);
    EXPECT_EQ(PocketTtsLayerKeys::trailingNumber("layer"), std::nullopt);
    EXPECT_EQ(PocketTtsLayerKeys::trailingNumber(""), std::nullopt);
    EXPECT_EQ(PocketTtsLayerKeys::trailingNumber("layer\u00B2"), std::nullopt);
    EXPECT_EQ(PocketTtsLayerKeys::trailingNumber("n99999999999999999999"), std::nullopt);
}

TEST(PocketTtsLayerKeys, ReportsMismatchesInOrder) {
    struct Case {
        ModelDescription description;
        std::string message;
    } cases[] = {
        {flowModel(5, 6), "PocketTTS layer-key discovery on cond_prefill: expected 6 cache outputs, found 5"},
        {flowModel(6, 5),
         "PocketTTS layer-key discovery on cond_prefill: 6 cache outputs but 5 position outputs"},
        {flowModel(6, 6, true, false),
         "PocketTTS cond_prefill missing flowlm outputs (transformer=true, eos=false)"},
        {flowModel(6, 6, false, false),
         "PocketTTS cond_prefill missing flowlm outputs (transformer=false, eos=false)"},
    };
    for (const auto& c : cases) {
        try {
            PocketTtsLayerKeys::discover(c.description, Kind::flowLM, 6, "cond_prefill");
            ADD_FAILURE() << c.message;
        } catch (const PocketTtsLayerKeys::DiscoveryError& error) {
            EXPECT_EQ(error.what(), c.message);
        }
    }
}

TEST(PocketTtsLayerKeys, NamesTheNeuralEngineExports) {
    const auto keys = PocketTtsLayerKeys::aneKeys(2, Kind::flowLM);
    EXPECT_EQ(keys.cacheKeys, (Strings{"new_k_cache0", "new_k_cache1"}));
    EXPECT_EQ(keys.vCacheKeys, (Strings{"new_v_cache0", "new_v_cache1"}));
    EXPECT_EQ(keys.positionKeys, (Strings{"new_position0", "new_position1"}));
    EXPECT_EQ(keys.transformerOut, "transformer_out");
    EXPECT_EQ(keys.eosLogit, "is_eos");
    EXPECT_TRUE(PocketTtsLayerKeys::aneKeys(0, Kind::conditioner).cacheKeys.empty());
    EXPECT_FALSE(PocketTtsLayerKeys::aneKeys(1, Kind::conditioner).transformerOut);
}

} // namespace
} // namespace corvenna
