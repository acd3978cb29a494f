#include "engine/synthesis/pockettts/pocket_tts_error.h"
#include "engine/synthesis/pockettts/pocket_tts_kv_cache.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>

namespace corvenna::PocketTtsSynthesizer {
namespace {

using platform::neural::DictionaryFeatureProvider;
using platform::neural::ElementType;
using platform::neural::FeatureMap;
using platform::neural::MultiArray;
using platform::neural::MultiArrayPtr;
using platform::neural::Shape;

// The detail of the PocketTTSError the work throws; empty when it throws none.
std::string processingFailure(const std::function<void()>& work) {
    try {
        work();
    } catch (const PocketTTSError& e) {
        EXPECT_EQ(e.kind(), TTSError::Kind::processingFailed);
        return e.detail();
    }
    return "";
}

MultiArrayPtr counter(double value) {
    auto array = MultiArray::make({1}, ElementType::Float32);
    array->setValue(0, value);
    return array;
}

PocketTtsVoiceCacheSnapshot snapshotOf(int layers, int length) {
    PocketTtsVoiceCacheSnapshot snapshot;
    snapshot.cacheSeqLen = length;
    for (int i = 0; i < layers; ++i) {
        PocketTtsVoiceCacheSnapshot::LayerCache layer;
        for (int v = 0; v < length * 2048; ++v)
            layer.cache.push_back(static_cast<float>(v + 1));
        layer.offset = 40 + i;
        snapshot.layers.push_back(std::move(layer));
    }
    return snapshot;
}

TEST(PocketTtsKVCache, CapacityRule) {
    struct Case {
        std::int64_t position, additional;
        bool fits;
    };
    for (const auto& c : std::vector<Case>{{500, 12, true},
                                           {500, 13, false},
                                           {512, 0, true},
                                           {512, 1, false},
                                           {0, -1, false},
                                           {0, 512, true},
                                           {-1, 0, false},
                                           {513, 0, false}}) {
        SCOPED_TRACE(std::to_string(c.position) + " + " + std::to_string(c.additional));
        const auto failure = processingFailure([&] { validateKVCacheCapacity(c.position, c.additional); });
        if (c.fits)
            EXPECT_EQ(failure, "");
        else
            EXPECT_EQ(failure, "PocketTTS KV cache capacity exceeded: position " +
                                   std::to_string(c.position) + ", requested " +
                                   std::to_string(c.additional) + " additional position(s), capacity 512");
    }
}

TEST(PocketTtsKVCache, EmptyStatesInBothLayouts) {
    const auto combined = emptyKVCacheState(3, false);
    ASSERT_EQ(combined.caches.size(), 3u);
    EXPECT_FALSE(combined.vCaches);
    EXPECT_EQ(combined.caches[2]->shape(), (Shape{2, 1, 512, 16, 64}));
    EXPECT_EQ(combined.caches[2]->type(), ElementType::Float32);
    EXPECT_EQ(kvCachePosition(combined), 0);

    const auto split = emptyKVCacheState(2, true);
    ASSERT_TRUE(split.vCaches);
    EXPECT_EQ(split.vCaches->size(), 2u);
    EXPECT_EQ(split.caches[0]->shape(), (Shape{1, 512, 16, 64}));
    EXPECT_EQ((*split.vCaches)[1]->shape(), (Shape{1, 512, 16, 64}));
    EXPECT_EQ(split.positions.size(), 2u);
}

TEST(PocketTtsKVCache, ReadsThePositionOfAllLayers) {
    KVCacheState state;
    EXPECT_EQ(processingFailure([&] { kvCachePosition(state); }),
              "PocketTTS KV cache state has no position counters");
    state.positions = {counter(5.9)};
    EXPECT_EQ(kvCachePosition(state), 5);
    state.positions = {counter(7), counter(8)};
    EXPECT_EQ(processingFailure([&] { kvCachePosition(state); }),
              "PocketTTS KV cache layer positions are inconsistent");
    state.positions = {counter(7), counter(7.5)};
    EXPECT_EQ(kvCachePosition(state), 7);
    for (const double broken : {std::nan(""), 1e300, -5.0}) {
        state.positions = {counter(broken)};
        EXPECT_NE(processingFailure([&] { kvCachePosition(state); }), "") << broken;
    }
    auto half = MultiArray::make({1}, ElementType::Float16);
    half->setValue(0, 12);
    state.positions = {half};
    EXPECT_EQ(kvCachePosition(state), 12);
}

TEST(PocketTtsKVCache, StatesFromSnapshots) {
    const auto empty = kvCacheStateFromSnapshot(snapshotOf(2, 0), 2, false);
    EXPECT_EQ(floatValues(*empty.caches[1]), std::vector<float>(2 * 512 * 1024, 0.0f));
    EXPECT_EQ(empty.positions[0]->value(0), 40);
    EXPECT_EQ(empty.positions[1]->value(0), 41);

    const auto snapshot = snapshotOf(1, 3);
    const auto combined = kvCacheStateFromSnapshot(snapshot, 1, false);
    const auto& kv = *combined.caches[0];
    EXPECT_EQ(kv.value(0), 1);
    EXPECT_EQ(kv.value(3 * 1024 - 1), 3 * 1024);
    EXPECT_EQ(kv.value(3 * 1024), 0);
    EXPECT_EQ(kv.value(524288), 3 * 1024 + 1); // the value block's first value
    EXPECT_EQ(kv.value(524288 + 3 * 1024), 0);

    const auto split = kvCacheStateFromSnapshot(snapshot, 1, true);
    ASSERT_TRUE(split.vCaches);
    EXPECT_EQ(split.caches[0]->value(3 * 1024 - 1), 3 * 1024);
    EXPECT_EQ((*split.vCaches)[0]->value(0), 3 * 1024 + 1);
    EXPECT_EQ((*split.vCaches)[0]->value(3 * 1024), 0);
    EXPECT_EQ(kvCachePosition(split), 40);
}

TEST(PocketTtsKVCache, RefusesSnapshotsThatDoNotFit) {
    EXPECT_EQ(processingFailure([] { kvCacheStateFromSnapshot(snapshotOf(6, 1), 24, false); }),
              "voice snapshot layer count 6 != model layer count 24");
    auto longer = snapshotOf(1, 0);
    longer.cacheSeqLen = 513;
    EXPECT_EQ(processingFailure([&] { kvCacheStateFromSnapshot(longer, 1, true); }),
              "voice snapshot seqLen 513 exceeds model capacity 512");
    auto shortLayer = snapshotOf(2, 125);
    shortLayer.layers[0].cache.pop_back();
    EXPECT_EQ(processingFailure([&] { kvCacheStateFromSnapshot(shortLayer, 2, false); }),
              "voice snapshot layer 0 has 255999 floats, expected 256000");
    auto negative = snapshotOf(1, 0);
    negative.cacheSeqLen = -1;
    EXPECT_NE(processingFailure([&] { kvCacheStateFromSnapshot(negative, 1, false); }), "");
}

TEST(PocketTtsKVCache, ClonesAreIndependent) {
    auto source = kvCacheStateFromSnapshot(snapshotOf(2, 1), 2, true);
    auto half = MultiArray::make({2, 3}, ElementType::Float16);
    half->setValue(5, 1.5);
    source.positions[1] = counter(41);
    source.caches[1] = half;
    auto clone = cloneKVCacheState(source);
    ASSERT_TRUE(clone.vCaches);
    EXPECT_EQ(clone.caches[1]->type(), ElementType::Float16);
    EXPECT_EQ(clone.caches[1]->shape(), (Shape{2, 3}));
    EXPECT_EQ(clone.caches[1]->value(5), 1.5);
    source.caches[0]->setValue(0, 99);
    (*source.vCaches)[0]->setValue(0, 99);
    source.positions[0]->setValue(0, 99);
    EXPECT_EQ(clone.caches[0]->value(0), 1);
    EXPECT_EQ((*clone.vCaches)[0]->value(0), 1025);
    EXPECT_EQ(clone.positions[0]->value(0), 40);
    clone.caches[1]->setValue(5, 3);
    EXPECT_EQ(source.caches[1]->value(5), 1.5);
    EXPECT_FALSE(cloneKVCacheState(emptyKVCacheState(1, false)).vCaches);
}

TEST(PocketTtsKVCache, InputNamesFollowTheLayout) {
    FeatureMap inputs{{"cache0", counter(-1)}, {"conditioning", counter(3)}};
    const auto combined = emptyKVCacheState(2, false);
    addCacheInputs(inputs, combined, 2);
    std::vector<std::string> names;
    for (const auto& [name, value] : inputs)
        names.push_back(name);
    EXPECT_EQ(names,
              (std::vector<std::string>{"cache0", "cache1", "conditioning", "position0", "position1"}));
    EXPECT_EQ(inputs.at("cache0").multiArrayValue(), combined.caches[0]);

    FeatureMap splitInputs;
    const auto split = emptyKVCacheState(1, true);
    addCacheInputs(splitInputs, split, 1);
    EXPECT_EQ(splitInputs.at("k_cache0").multiArrayValue(), split.caches[0]);
    EXPECT_EQ(splitInputs.at("v_cache0").multiArrayValue(), (*split.vCaches)[0]);
    EXPECT_EQ(splitInputs.at("position0").multiArrayValue(), split.positions[0]);
    EXPECT_EQ(splitInputs.size(), 3u);
}

TEST(PocketTtsKVCache, AdoptsModelOutputs) {
    const auto keys = PocketTtsLayerKeys::aneKeys(2, PocketTtsLayerKeys::ModelKind::conditioner);
    FeatureMap outputs;
    for (int i = 0; i < 2; ++i) {
        outputs.emplace("new_k_cache" + std::to_string(i), counter(10 + i));
        outputs.emplace("new_v_cache" + std::to_string(i), counter(20 + i));
        outputs.emplace("new_position" + std::to_string(i), counter(30 + i));
    }
    auto split = emptyKVCacheState(2, true);
    extractCacheOutputs(DictionaryFeatureProvider(outputs), split, keys, "cond_step");
    EXPECT_EQ(split.caches[1], outputs.at("new_k_cache1").multiArrayValue()); // adopted, not copied
    EXPECT_EQ((*split.vCaches)[0], outputs.at("new_v_cache0").multiArrayValue());
    EXPECT_EQ(split.positions[1], outputs.at("new_position1").multiArrayValue());

    // Value-cache outputs are still required on a combined state, and dropped.
    auto combined = emptyKVCacheState(2, false);
    extractCacheOutputs(DictionaryFeatureProvider(outputs), combined, keys, "flowlm_step");
    EXPECT_FALSE(combined.vCaches);
    EXPECT_EQ(combined.caches[0], outputs.at("new_k_cache0").multiArrayValue());

    struct Case {
        std::string removed, message;
    };
    for (const auto& c :
         std::vector<Case>{{"new_k_cache1", "Missing cond_prefill cache output: new_k_cache1"},
                           {"new_position0", "Missing cond_prefill position output: new_position0"},
                           {"new_v_cache1", "Missing cond_prefill v-cache output: new_v_cache1"}}) {
        auto broken = outputs;
        broken.erase(c.removed);
        auto state = emptyKVCacheState(2, false);
        EXPECT_EQ(processingFailure([&] {
                      extractCacheOutputs(DictionaryFeatureProvider(broken), state, keys, "cond_prefill");
                  }),
                  c.message);
    }
    auto notArray = outputs;
    notArray.insert_or_assign("new_k_cache0", platform::neural::FeatureValue::fromInt64(3));
    auto state = emptyKVCacheState(2, true);
    EXPECT_EQ(processingFailure([&] {
                  extractCacheOutputs(DictionaryFeatureProvider(notArray), state, keys, "cond_step");
              }),
              "Missing cond_step cache output: new_k_cache0");
}

} // namespace
} // namespace corvenna::PocketTtsSynthesizer
