// The recogniser end to end on the tiny ONNX model sets, whose audio carries the script they decode.
#include "engine/asr/batch/asr_manager.h"
#include "testing/tdt_script.h"
#include "testing/tiny_parakeet.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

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

    static std::vector<std::int64_t> tokensOf(const ASRResult& result) {
        std::vector<std::int64_t> tokens;
        for (const auto& timing : *result.tokenTimings)
            tokens.push_back(timing.tokenId);
        return tokens;
    }
    static std::vector<std::int64_t> framesOf(const ASRResult& result) {
        std::vector<std::int64_t> frames;
        for (const auto& timing : *result.tokenTimings)
            frames.push_back(std::llround(timing.startTime / 0.08) + 1); // the default emission delay is 1
        return frames;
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
