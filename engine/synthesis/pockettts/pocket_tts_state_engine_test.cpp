#include "engine/synthesis/pockettts/pocket_tts_error.h"
#include "engine/synthesis/pockettts/pocket_tts_state_engine.h"
#include "testing/test_models.h"

#include <functional>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

using platform::neural::Half;
using platform::neural::Model;
using platform::neural::ModelConfiguration;

std::string processingFailure(const std::function<void()>& work) {
    try {
        work();
    } catch (const PocketTTSError& e) {
        return e.detail();
    }
    return "";
}

std::vector<float> rows(int count, std::initializer_list<std::pair<int, float>> channels) {
    std::vector<float> values(static_cast<std::size_t>(count) * 1024, 0.0f);
    for (int r = 0; r < count; ++r)
        for (const auto& [channel, value] : channels)
            values[static_cast<std::size_t>(r * 1024 + channel)] = value;
    return values;
}

std::vector<float> textRows(std::initializer_list<int> ids) {
    std::vector<float> values;
    for (const int id : ids) {
        const auto row = rows(1, {{0, 1.0f}, {1, static_cast<float>(id)}});
        values.insert(values.end(), row.begin(), row.end());
    }
    return values;
}

// Voice rows marked as the model marks its own: layer + 1 in the keys, −(layer + 1) in the values.
PocketTtsVoiceCacheSnapshot voiceSnapshot(int length, std::int64_t offset) {
    PocketTtsVoiceCacheSnapshot snapshot;
    snapshot.cacheSeqLen = length;
    for (int i = 0; i < 6; ++i) {
        auto cache = rows(length, {{2, 1.0f}, {7, static_cast<float>(i + 1)}});
        const auto values = rows(length, {{2, 1.0f}, {7, -static_cast<float>(i + 1)}});
        cache.insert(cache.end(), values.begin(), values.end());
        snapshot.layers.push_back({std::move(cache), offset});
    }
    return snapshot;
}

class PocketTtsStateEngineTest : public ::testing::Test {
protected:
    static std::shared_ptr<Model> function(const char* name) {
        ModelConfiguration configuration;
        configuration.functionName = name;
        return Model::load(testing_support::onnxTestModel("pockettts/english/pocket_state.mlmodelc"),
                           configuration);
    }

    PocketTtsStateEngine engine{{function("prefill"), function("generate")}, 6};
    std::vector<float> zeros = std::vector<float>(32, 0.0f);
};

TEST_F(PocketTtsStateEngineTest, ZeroStateSnapshots) {
    engine.resetToZero();
    const auto snapshot = engine.captureSnapshot();
    ASSERT_EQ(snapshot.kBuffers.size(), 6u);
    ASSERT_EQ(snapshot.vBuffers.size(), 6u);
    for (const auto& buffer : snapshot.kBuffers)
        EXPECT_EQ(buffer, std::vector<Half>(524288));
    EXPECT_EQ(snapshot.position, 0);
}

TEST_F(PocketTtsStateEngineTest, PrefillsAndGeneratesLikeTheIOPath) {
    engine.resetToZero();
    engine.prefill(rows(1, {{3, 1.0f}}), 1);
    engine.prefill(rows(19, {{2, 1.0f}}), 19);
    const auto voice = engine.captureSnapshot();
    engine.prefill(textRows({100, 200, 300, 400, 7}), 5);
    EXPECT_EQ(engine.position(), 25);
    std::vector<float> bos(32, 0.0f);
    bos[0] = 0.75f;
    const auto first = engine.generateFrame(bos, zeros);
    // position, Σ ids, voice rows, sequence, crossed layer marks, steps, text rows
    EXPECT_EQ(std::vector<float>(first.latent.begin(), first.latent.begin() + 7),
              (std::vector<float>{25, 1007, 19, 0.75f, 0, 0, 5}));
    EXPECT_EQ(first.eosLogit, -8.5f);
    std::vector<float> noise(32, 0.0f);
    noise[1] = 0.5f;
    const auto second = engine.generateFrame(first.latent, noise);
    EXPECT_EQ(second.latent[0], 26);
    EXPECT_EQ(second.latent[1], 1007.5f);
    EXPECT_EQ(second.latent[5], 1);
    EXPECT_EQ(engine.position(), 27);

    // The voice snapshot brings the cache back for the next chunk.
    engine.reset(voice);
    EXPECT_EQ(engine.captureSnapshot(), voice);
    engine.prefill(textRows({9}), 1);
    EXPECT_EQ(engine.generateFrame(bos, zeros).latent[1], 9);
}

TEST_F(PocketTtsStateEngineTest, LongPrefillsRunInBatches) {
    engine.prefill(textRows({}), 0);
    EXPECT_EQ(engine.position(), 0);
    engine.prefill(rows(300, {{2, 1.0f}}), 300);
    EXPECT_EQ(engine.position(), 300);
    EXPECT_EQ(engine.generateFrame(zeros, zeros).latent[2], 300);
}

TEST_F(PocketTtsStateEngineTest, CountsPositionsWithoutAPrefillPosition) {
    const auto folder = testing_support::onnxTestModel("pocket_state_no_new_position");
    ModelConfiguration prefill, generate;
    prefill.functionName = "prefill";
    generate.functionName = "generate";
    PocketTtsStateEngine counting{{Model::load(folder, prefill), Model::load(folder, generate)}, 6};
    counting.prefill(rows(300, {{2, 1.0f}}), 300);
    EXPECT_EQ(counting.position(), 300);
    EXPECT_EQ(counting.generateFrame(zeros, zeros).latent[0], 300);
}

TEST_F(PocketTtsStateEngineTest, VoiceSnapshotsInHalfPrecision) {
    const auto snapshot = PocketTtsStateEngine::fp16Snapshot(voiceSnapshot(4, 4), 6);
    EXPECT_EQ(snapshot.position, 4);
    EXPECT_EQ(platform::neural::toFloat(snapshot.vBuffers[5][2]), 1.0f);
    engine.reset(snapshot);
    const auto frame = engine.generateFrame(zeros, zeros);
    EXPECT_EQ(frame.latent[2], 4);
    EXPECT_EQ(frame.latent[4], 0); // every row in its own layer and half

    EXPECT_EQ(processingFailure([] { PocketTtsStateEngine::fp16Snapshot(voiceSnapshot(0, 0), 24); }),
              "voice snapshot layer count 6 != model layer count 24");
    auto longer = voiceSnapshot(0, 0);
    longer.cacheSeqLen = 513;
    EXPECT_EQ(processingFailure([&] { PocketTtsStateEngine::fp16Snapshot(longer, 6); }),
              "voice snapshot seqLen 513 exceeds capacity 512");
    auto shortLayer = voiceSnapshot(2, 2);
    shortLayer.layers[3].cache.pop_back();
    EXPECT_EQ(processingFailure([&] { PocketTtsStateEngine::fp16Snapshot(shortLayer, 6); }),
              "voice snapshot layer 3 has 4095 floats, expected 4096");
}

TEST_F(PocketTtsStateEngineTest, RefusesBuffersOfTheWrongSize) {
    auto snapshot = PocketTtsStateEngine::fp16Snapshot(voiceSnapshot(0, 0), 6);
    snapshot.kBuffers[0].pop_back();
    try {
        engine.reset(snapshot);
        FAIL() << "no error";
    } catch (const PocketTtsStateEngine::StateError& e) {
        EXPECT_EQ(e.kind(), PocketTtsStateEngine::StateError::Kind::stateBufferMismatch);
        EXPECT_EQ(e.name(), "k_cache0");
        EXPECT_EQ(e.expected(), 524287);
        EXPECT_EQ(e.actual(), 524288);
    }
    snapshot.kBuffers.pop_back();
    EXPECT_NE(processingFailure([&] { engine.reset(snapshot); }), "");
    EXPECT_EQ(engine.position(), 0);
}

TEST_F(PocketTtsStateEngineTest, StopsAtTheCapacity) {
    engine.reset(PocketTtsStateEngine::fp16Snapshot(voiceSnapshot(0, 511), 6));
    engine.generateFrame(zeros, zeros);
    EXPECT_EQ(engine.position(), 512);
    EXPECT_EQ(processingFailure([&] { engine.generateFrame(zeros, zeros); }),
              "PocketTTS KV cache capacity exceeded: position 512, requested 1 additional position(s), "
              "capacity 512");
    EXPECT_EQ(engine.position(), 512);
}

} // namespace
} // namespace corvenna
