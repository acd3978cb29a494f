#include "engine/synthesis/pockettts/pocket_tts_error.h"
#include "engine/synthesis/pockettts/pocket_tts_flow_lm.h"
#include "engine/synthesis/pockettts/pocket_tts_model_inputs.h"
#include "testing/log_recorder.h"
#include "testing/test_models.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>

namespace corvenna::PocketTtsSynthesizer {
namespace {

using platform::neural::ElementType;
using platform::neural::Model;
using platform::neural::MultiArray;
using Kind = PocketTtsLayerKeys::ModelKind;

std::string processingFailure(const std::function<void()>& work) {
    try {
        work();
    } catch (const PocketTTSError& e) {
        return e.detail();
    }
    return "";
}

// A 1,024-value row with the given channels set.
std::vector<float> row(std::initializer_list<std::pair<int, float>> channels) {
    std::vector<float> values(1024, 0.0f);
    for (const auto& [channel, value] : channels)
        values[static_cast<std::size_t>(channel)] = value;
    return values;
}

std::vector<std::vector<float>> textRows(std::initializer_list<int> ids) {
    std::vector<std::vector<float>> rows;
    for (const int id : ids)
        rows.push_back(row({{0, 1.0f}, {1, static_cast<float>(id)}}));
    return rows;
}

PocketTtsVoiceData promptVoice(int frames) {
    PocketTtsVoiceData voice;
    voice.promptLength = frames;
    for (int f = 0; f < frames; ++f) {
        const auto frame = row({{2, 1.0f}});
        voice.audioPrompt.insert(voice.audioPrompt.end(), frame.begin(), frame.end());
    }
    return voice;
}

PocketTtsVoiceData snapshotVoice(int layers, std::int64_t offset) {
    PocketTtsVoiceData voice;
    voice.cacheSnapshot.emplace();
    for (int i = 0; i < layers; ++i)
        voice.cacheSnapshot->layers.push_back({{}, offset});
    return voice;
}

// Channel c of cache position p in layer i's keys.
float channel(const KVCacheState& state, int layer, int position, int c) {
    return static_cast<float>(state.caches[static_cast<std::size_t>(layer)]->value(position * 1024 + c));
}

class PocketTtsFlowLM : public ::testing::Test {
protected:
    static std::shared_ptr<Model> load(const std::string& name) {
        return Model::load(testing_support::onnxTestModel("pockettts/english/" + name + ".mlmodelc"));
    }

    void SetUp() override {
        condStep = load("cond_step");
        condPrefill = load("cond_prefill");
        flowLM = load("flowlm_step");
        decoder = load("flow_decoder_fused");
        stepKeys = PocketTtsLayerKeys::discover(condStep->description(), Kind::conditioner, 6, "cond_step");
        prefillKeys =
            PocketTtsLayerKeys::discover(condPrefill->description(), Kind::conditioner, 6, "cond_prefill");
        flowKeys = PocketTtsLayerKeys::discover(flowLM->description(), Kind::flowLM, 6, "flowlm_step");
    }

    KVCacheState prefill(const PocketTtsVoiceData& voice, const std::vector<std::vector<float>>& text,
                         bool batched, const std::optional<std::vector<float>>& bos = row({{3, 1.0f}})) {
        return prefillKVCache(voice, text, bos, *condStep, stepKeys, condPrefill.get(), prefillKeys, batched);
    }

    // The first seven values of a step's transformer output and its logit.
    static std::vector<float> summary(const FlowLMStepResult& result) {
        auto values = floatValues(*result.transformerOut, 7);
        values.push_back(result.eosLogit);
        return values;
    }

    std::shared_ptr<Model> condStep, condPrefill, flowLM, decoder;
    PocketTtsLayerKeys stepKeys, prefillKeys, flowKeys;
};

TEST_F(PocketTtsFlowLM, SnapshotVoicesSkipTheVoicePrompt) {
    for (const bool batched : {false, true}) {
        SCOPED_TRACE(batched ? "batched" : "one token a call");
        testing_support::LogRecorder log;
        const auto state =
            prefill(snapshotVoice(6, 40), textRows({5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}), batched,
                    std::nullopt);
        EXPECT_EQ(kvCachePosition(state), 52);
        EXPECT_EQ(channel(state, 3, 40, 1), 5);
        EXPECT_EQ(channel(state, 3, 51, 1), 16);
        EXPECT_EQ(channel(state, 3, 51, 7), 4); // layer 3's mark
        EXPECT_EQ(channel(state, 3, 52, 0), 0);
        EXPECT_EQ(log.messages("PocketTtsSynthesizer"),
                  (std::vector<std::string>{"KV cache prefilled to position 52"}));
    }
}

TEST_F(PocketTtsFlowLM, OneTokenAndBatchedPrefillsAgree) {
    const auto voice = promptVoice(19);
    const auto text = textRows({100, 200, 300, 400, 7});
    const auto one = prefill(voice, text, false);
    const auto batched = prefill(voice, text, true);
    EXPECT_EQ(kvCachePosition(one), 25);
    EXPECT_EQ(channel(one, 0, 0, 3), 1); // the begin-of-voice row first
    EXPECT_EQ(channel(one, 0, 19, 2), 1);
    EXPECT_EQ(channel(one, 0, 20, 1), 100);
    for (std::size_t layer = 0; layer < 6; ++layer) {
        EXPECT_EQ(floatValues(*one.caches[layer]), floatValues(*batched.caches[layer])) << layer;
        EXPECT_EQ(one.positions[layer]->value(0), batched.positions[layer]->value(0));
    }
}

TEST_F(PocketTtsFlowLM, PromptsAndTextInEdgeCases) {
    const auto textOnly = prefill(promptVoice(0), textRows({1, 2}), false, std::nullopt);
    EXPECT_EQ(kvCachePosition(textOnly), 2);
    EXPECT_EQ(channel(textOnly, 0, 0, 1), 1);

    const auto longPrompt = prefill(promptVoice(300), {}, true);
    EXPECT_EQ(kvCachePosition(longPrompt), 301); // 256 rows, then 45
    EXPECT_EQ(channel(longPrompt, 5, 255, 2), 1);
    EXPECT_EQ(channel(longPrompt, 5, 300, 2), 1);
    EXPECT_EQ(channel(longPrompt, 5, 300, 7), 6);

    auto state = emptyKVCacheState(6, false);
    const auto one = row({{2, 1.0f}});
    runCondPrefill(one, 3, state, *condPrefill, prefillKeys); // rows without data stay zero
    EXPECT_EQ(kvCachePosition(state), 3);
    EXPECT_EQ(channel(state, 0, 0, 2), 1);
    EXPECT_EQ(channel(state, 0, 2, 2), 0);
    EXPECT_EQ(channel(state, 0, 2, 7), 1);
    runCondPrefill({}, 0, state, *condPrefill, prefillKeys);
    EXPECT_EQ(kvCachePosition(state), 3);
}

TEST_F(PocketTtsFlowLM, RefusesVoicesItCannotPrefill) {
    EXPECT_EQ(
        processingFailure([&] { prefill(promptVoice(2), {}, false, std::nullopt); }),
        "PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. Re-download the language pack "
        "to get constants_bin/bos_before_voice.bin.");
    EXPECT_EQ(processingFailure([&] { prefill(promptVoice(2), {}, false, std::vector<float>(1023)); }),
              "bos_before_voice has 1023 floats, expected 1024");
    auto shortPrompt = promptVoice(2);
    shortPrompt.audioPrompt.resize(1024 + 5);
    EXPECT_NE(processingFailure([&] { prefill(shortPrompt, {}, true); }), "");
    EXPECT_NE(processingFailure([&] { prefill(promptVoice(0), {std::vector<float>(1000)}, false); }), "");
    EXPECT_EQ(processingFailure([&] { prefill(promptVoice(0), textRows({1, 2}), true, std::nullopt); }), "");
    EXPECT_NE(processingFailure([&] { prefill(snapshotVoice(6, 510), textRows({1, 2, 3}), true); }), "");
}

TEST_F(PocketTtsFlowLM, StepsReportTheirCache) {
    auto state = prefill(promptVoice(3), textRows({4, 5, 6, 7, 8}), true);
    const auto bos = createBosEmbedding(std::vector<float>(32, 0.25f));
    const auto first = runFlowLMStep(createNaNSequence(), bos, state, *flowLM, flowKeys);
    // position, Σ ids, voice rows, latent, crossed marks, steps, text rows; eos = steps − text rows − 3.5
    EXPECT_EQ(summary(first), (std::vector<float>{9, 30, 3, 0.25f, 0, 0, 5, -8.5f}));
    EXPECT_EQ(first.transformerOut->shape(), (platform::neural::Shape{1, 1, 1024}));
    std::vector<float> latent(32, 0.0f);
    latent[0] = -1.5f;
    const auto second = runFlowLMStep(createSequenceFromLatent(latent), bos, state, *flowLM, flowKeys);
    EXPECT_EQ(summary(second), (std::vector<float>{10, 30, 3, -1.5f, 0, 1, 5, -7.5f}));
    EXPECT_EQ(channel(state, 2, 10, 5), -1.5f);
    EXPECT_EQ(kvCachePosition(state), 11);

    std::swap(state.caches[0], state.caches[1]);
    EXPECT_GT(runFlowLMStep(createNaNSequence(), bos, state, *flowLM, flowKeys).transformerOut->value(4), 0);
}

TEST_F(PocketTtsFlowLM, StepsStopAtTheCapacity) {
    auto state = prefill(snapshotVoice(6, 511), {}, false);
    const auto bos = createBosEmbedding(std::vector<float>(32, 0.0f));
    runFlowLMStep(createNaNSequence(), bos, state, *flowLM, flowKeys);
    EXPECT_EQ(processingFailure([&] { runFlowLMStep(createNaNSequence(), bos, state, *flowLM, flowKeys); }),
              "PocketTTS KV cache capacity exceeded: position 512, requested 1 additional position(s), "
              "capacity 512");
}

TEST_F(PocketTtsFlowLM, StepsNeedTheirOutputs) {
    auto state = prefill(promptVoice(0), textRows({1}), false);
    const auto bos = createBosEmbedding(std::vector<float>(32, 0.0f));
    auto keys = flowKeys;
    keys.eosLogit.reset();
    EXPECT_EQ(processingFailure([&] { runFlowLMStep(createNaNSequence(), bos, state, *flowLM, keys); }),
              "flowlm_step layer keys missing transformer/eos outputs");
    const auto before = state.caches;
    keys = flowKeys;
    keys.eosLogit = "is_eos";
    EXPECT_EQ(processingFailure([&] { runFlowLMStep(createNaNSequence(), bos, state, *flowLM, keys); }),
              "Missing flowlm_step EOS logit");
    keys = flowKeys;
    keys.transformerOut = "hidden";
    EXPECT_EQ(processingFailure([&] { runFlowLMStep(createNaNSequence(), bos, state, *flowLM, keys); }),
              "Missing flowlm_step transformer output");
    EXPECT_EQ(state.caches, before);
    EXPECT_EQ(kvCachePosition(state), 1);
}

TEST_F(PocketTtsFlowLM, DecodesWithSeededNoise) {
    auto transformer = MultiArray::make({1, 1, 1024}, ElementType::Float32);
    for (int v = 0; v < 1024; ++v)
        transformer->setValue(v, v);
    SeededRNG still(7);
    const auto plain = flowDecode(*transformer, 0.0f, *decoder, still);
    for (int k = 0; k < 32; ++k)
        EXPECT_EQ(plain[static_cast<std::size_t>(k)], static_cast<float>(k));
    EXPECT_NE(still.words(), SeededRNG(7).words());

    SeededRNG rng(42);
    const auto noisy = flowDecode(*transformer, 1.0f, *decoder, rng);
    const std::vector<float> expected = {-2.20618f, 1.71718f + 1, 0.490729f + 2, 1.27081f + 3};
    for (std::size_t k = 0; k < expected.size(); ++k)
        EXPECT_NEAR(noisy[k], expected[k], 1e-5) << k;

    const auto renamed = Model::load(testing_support::onnxTestModel("pocket_flow_decoder_renamed"));
    SeededRNG again(7);
    EXPECT_EQ(flowDecode(*transformer, 0.0f, *renamed, again), plain);

    auto half = MultiArray::make({1, 1, 1024}, ElementType::Float16);
    half->setValue(1, 2.5);
    SeededRNG third(7);
    EXPECT_EQ(flowDecode(*half, 0.0f, *decoder, third)[1], 2.5f);
}

} // namespace
} // namespace corvenna::PocketTtsSynthesizer
