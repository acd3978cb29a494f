// The recogniser end to end on the tiny ONNX model sets, whose audio carries the script they decode.
#include "engine/asr/batch/asr_manager.h"
#include "testing/failure_message.h"
#include "testing/recognition_results.h"
#include "testing/tdt_script.h"
#include "testing/tiny_parakeet.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using testing_support::drain;
using testing_support::framesOf;
using testing_support::tokensOf;

using testing_support::pieceId;
using testing_support::TdtScript;
using testing_support::tinyParakeet;

struct SetCase {
    const char* folder;
    AsrModelVersion version;
};

std::string name(const ::testing::TestParamInfo<SetCase>& info) {
    return info.param.folder;
}

class TinyParakeetSet : public ::testing::TestWithParam<SetCase> {
protected:
    const AsrModels& models() { return tinyParakeet(GetParam().folder, GetParam().version); }

    std::vector<std::int64_t> ids(std::initializer_list<const char*> pieces) {
        std::vector<std::int64_t> result;
        for (const char* piece : pieces)
            result.push_back(pieceId(models().vocabulary, piece));
        return result;
    }
};

TEST_P(TinyParakeetSet, OneWindowYieldsTheScript) {
    TdtScript script(160000);
    script.sentence(5, ids({"\u2581the", "\u2581cat", "\u2581sat", "\u2581on", "\u2581a", "\u2581mat", "."}));
    script.token(40, pieceId(models().vocabulary, "\u2581dog"), 0.5f, 3); // three frames long
    script.speech(40, 46);
    AsrManager manager(ASRConfig::defaults(), models());

    auto state = TdtDecoderState::make(manager.decoderLayerCount());
    std::vector<float> window = script.samples();
    window.resize(240000, 0.0f);
    AsrManager::InferenceRequest request;
    request.originalLength = 160000;
    request.isLastChunk = true;
    const auto decoded = manager.executeMLInferenceWithTimings(window, state, request);
    auto expected = script.expectedTokens;
    expected.push_back(pieceId(models().vocabulary, "\u2581dog"));
    EXPECT_EQ(decoded.hypothesis.ySequence, expected);
    EXPECT_EQ(decoded.hypothesis.timestamps, (std::vector<std::int64_t>{5, 7, 9, 11, 13, 15, 17, 40}));
    EXPECT_EQ(decoded.hypothesis.tokenDurations, (std::vector<std::int64_t>{1, 1, 1, 1, 1, 1, 1, 3}));
    EXPECT_FLOAT_EQ(decoded.hypothesis.tokenConfidences.back(), 0.5f);
    EXPECT_EQ(decoded.encoderSequenceLength, 125);

    auto fresh = TdtDecoderState::make(manager.decoderLayerCount());
    const auto result = manager.transcribe(std::span<const float>(script.samples()), fresh);
    EXPECT_EQ(result.text, "the cat sat on a mat. dog");
    EXPECT_EQ(tokensOf(result), expected);
    ASSERT_EQ(result.tokenTimings->size(), 8u);
    EXPECT_DOUBLE_EQ(result.tokenTimings->front().startTime, 4 * 0.08);
    EXPECT_DOUBLE_EQ(result.tokenTimings->front().endTime, 5 * 0.08);
    EXPECT_EQ(result.tokenTimings->front().token, " the");
    EXPECT_DOUBLE_EQ(result.tokenTimings->back().startTime, 39 * 0.08);
    EXPECT_DOUBLE_EQ(result.tokenTimings->back().endTime, 42 * 0.08);
    EXPECT_DOUBLE_EQ(result.duration, 10.0);
    EXPECT_NEAR(result.confidence, (7 * 0.9f + 0.5f) / 8, 1e-6);
}

TEST_P(TinyParakeetSet, TokensOfTheSecondChunkKeepTheirTimes) {
    TdtScript script(320000); // 20 s: two chunks
    script.sentence(40, ids({"\u2581good", "\u2581morning"}));
    script.sentence(200, ids({"\u2581river", "\u2581stone"})); // 16 s: in the second chunk only
    AsrManager manager(ASRConfig({.parallelChunkConcurrency = 1}), models());
    auto state = TdtDecoderState::make(manager.decoderLayerCount());
    const auto result = manager.transcribe(std::span<const float>(script.samples()), state);
    EXPECT_EQ(result.text, "good morning river stone");
    EXPECT_EQ(tokensOf(result), script.expectedTokens);
    EXPECT_EQ(framesOf(result), script.expectedFrames);
}

INSTANTIATE_TEST_SUITE_P(Sets, TinyParakeetSet,
                         ::testing::Values(SetCase{"v3", AsrModelVersion::v3},
                                           SetCase{"v3_time_major", AsrModelVersion::v3},
                                           SetCase{"v2", AsrModelVersion::v2},
                                           SetCase{"tdtCtc110m", AsrModelVersion::tdtCtc110m},
                                           SetCase{"tdtJa", AsrModelVersion::tdtJa}),
                         name);

} // namespace
} // namespace corvenna

namespace corvenna {
namespace {

using platform::neural::DictionaryFeatureProvider;
using platform::neural::ElementType;
using platform::neural::FeatureMap;
using platform::neural::MultiArray;

TEST(TinyParakeetModels, TheDecoderUpdatesItsStateInPlaceThroughBackingsThatAreInputs) {
    const auto& models = tinyParakeet("v3", AsrModelVersion::v3);
    auto state = TdtDecoderState::make(2);
    platform::neural::fill(*state.hiddenState, 0.25);
    auto targets = MultiArray::make({1, 1}, ElementType::Int32);
    targets->setValue(0, 41);
    auto length = MultiArray::make({1}, ElementType::Int32);
    length->setValue(0, 1);
    const DictionaryFeatureProvider inputs(FeatureMap{{"targets", targets},
                                                      {"target_length", length},
                                                      {"h_in", state.hiddenState},
                                                      {"c_in", state.cellState}});
    const auto plain = models.decoder->prediction(inputs); // outputs in new arrays
    platform::neural::PredictionOptions options;
    options.outputBackings = {{"h_out", state.hiddenState}, {"c_out", state.cellState}};
    const auto backed = models.decoder->prediction(inputs, options);
    EXPECT_EQ(backed.multiArray("h_out"), state.hiddenState);
    EXPECT_EQ(backed.multiArray("c_out"), state.cellState);
    for (std::int64_t i : {0, 639, 1279}) {
        EXPECT_FLOAT_EQ(static_cast<float>(state.hiddenState->value(i)), 0.125f + 42.0f / 8192) << i;
        EXPECT_EQ(state.hiddenState->value(i), plain.multiArray("h_out")->value(i));
        EXPECT_EQ(state.cellState->value(i), 1);
    }
}

TEST(TinyParakeetModels, PaddedStepTensorsAreReadLikeDenseOnes) {
    const auto& models = tinyParakeet("v3", AsrModelVersion::v3);
    const auto decide = [&](bool padded) {
        const platform::neural::ArrayAllocation layout{.rowMultiple = padded ? 16 : 1};
        auto encoderStep = MultiArray::make({1, 1024, 1}, ElementType::Float32, layout);
        auto decoderStep = MultiArray::make({1, 640, 1}, ElementType::Float32, layout);
        EXPECT_EQ(encoderStep->strides()[1], padded ? 16 : 1);
        encoderStep->setValueAt({0, 0, 0}, 0.0); // blank, but...
        encoderStep->setValueAt({0, 1, 0}, 0.75);
        encoderStep->setValueAt({0, 2, 0}, 3.0 / 8);
        encoderStep->setValueAt({0, 9, 0}, 1.0); // ...an echo of the projection's token
        fill(*decoderStep, 0.0);
        decoderStep->setValueAt({0, 639, 0}, 124.0 / 8192);
        const auto output = models.joint->prediction(
            DictionaryFeatureProvider({{"encoder_step", encoderStep}, {"decoder_step", decoderStep}}));
        return std::tuple{output.multiArray("token_id")->value(0), output.multiArray("token_prob")->value(0),
                          output.multiArray("duration")->value(0)};
    };
    EXPECT_EQ(decide(false), std::tuple(123.0, 0.75, 3.0));
    EXPECT_EQ(decide(true), decide(false));
}

TEST(TinyParakeetModels, ALanguageHintPicksTheCandidateOfItsScript) {
    const auto& models = tinyParakeet("v3", AsrModelVersion::v3);
    const auto hello = pieceId(models.vocabulary, "\u2581hello");
    const auto world = pieceId(models.vocabulary, "\u2581\u043c\u0438\u0440");
    TdtScript script(64000);
    script.token(5, hello, 0.6f).alternatives(5, {world}, {0.5f}).speech(5, 9);
    AsrManager manager(ASRConfig::defaults(), models);
    for (const auto& [language, expected] :
         {std::pair{std::optional<Language>(), hello}, std::pair{std::optional(Language::english), hello},
          std::pair{std::optional(Language::russian), world}}) {
        auto state = TdtDecoderState::make(2);
        const auto result = manager.transcribe(std::span<const float>(script.samples()), state, language);
        ASSERT_EQ(result.tokenTimings->size(), 1u);
        EXPECT_EQ(result.tokenTimings->front().tokenId, expected);
    }
}

TEST(TinyParakeetModels, ModelsThatDoNotFitAreReported) {
    struct Case {
        const char* set;
        std::string message;
    };
    const Case cases[] = {
        {"broken_encoder_width",
         "ASR processing failed: Encoder hidden size mismatch: [1, 512, 188], expected 1024"},
        {"broken_projection_width",
         "ASR processing failed: Decoder projection hidden size mismatch: [1, 512, 1]"},
    };
    TdtScript script(64000);
    script.sentence(3, {5, 6});
    for (const auto& c : cases) {
        AsrManager manager(ASRConfig::defaults(), tinyParakeet(c.set, AsrModelVersion::v3));
        auto state = TdtDecoderState::make(2);
        EXPECT_EQ(testing_support::failureMessage(
                      [&] { manager.transcribe(std::span<const float>(script.samples()), state); }),
                  c.message);
    }
    AsrManager manager(ASRConfig::defaults(), tinyParakeet("broken_token_type", AsrModelVersion::v3));
    auto state = TdtDecoderState::make(2);
    EXPECT_THROW(manager.transcribe(std::span<const float>(script.samples()), state),
                 platform::neural::PredictionError);
}

} // namespace
} // namespace corvenna
