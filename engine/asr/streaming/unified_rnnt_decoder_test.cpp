#include "engine/asr/streaming/unified_mel_extractor.h"
#include "engine/asr/streaming/unified_rnnt_decoder.h"
#include "engine/foundation/asr_error.h"
#include "engine/models/model_names.h"
#include "platform/task.h"
#include "testing/streaming_tone_script.h"
#include "testing/test_models.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using platform::neural::Model;
using platform::neural::MultiArray;

std::shared_ptr<Model> tinyModel(std::string_view file) {
    platform::neural::ModelConfiguration configuration;
    configuration.computeUnits = platform::neural::ComputeUnits::cpuOnly;
    configuration.threadCount = 1;
    return Model::load(testing_support::onnxTestModel("parakeet_unified") / std::string(file), configuration);
}

class UnifiedRnntDecoderTiny : public ::testing::Test {
protected:
    const UnifiedConfig config = UnifiedConfig::parakeet(13, 13);
    std::shared_ptr<Model> decoderModel = tinyModel(ModelNames::ParakeetUnified::decoderFile);
    std::shared_ptr<Model> jointModel = tinyModel(ModelNames::ParakeetUnified::jointDecisionFile);

    // The streaming encoder's output for one full window of a script: 96 frames.
    platform::neural::MultiArrayPtr encoded(const testing_support::StreamingToneScript& script) const {
        const auto extractor = UnifiedMelExtractor::make(128, config.windowSamples());
        const auto [mel, length] = extractor.features(script.samples(), config.windowSamples());
        const auto encoder = tinyModel(
            ModelNames::ParakeetUnified::streamingEncoderFile(UnifiedEncoderPrecision::int8, "70_13_13"));
        const auto output = encoder->prediction(
            platform::neural::DictionaryFeatureProvider({{"mel", mel}, {"mel_length", length}}));
        EXPECT_EQ(output.multiArray("encoder_length")->value(0), 96);
        return output.multiArray("encoder");
    }

    static testing_support::StreamingToneScript script() {
        testing_support::StreamingToneScript script(96);
        script.sentence(30, {14, 15, 20, 31, 22});
        script.tone(60, 25, 4); // a held tone is one token
        script.expectedTokens.push_back(25);
        script.expectedFrames.push_back(60);
        return script;
    }
};

TEST_F(UnifiedRnntDecoderTiny, DecodesTheScriptOnceInOneCallOrInTwo) {
    const auto s = script();
    const auto output = encoded(s);
    UnifiedRnntDecoder whole(decoderModel, jointModel, config);
    const auto all = whole.decode(*output, 0, 96, 1000);
    std::vector<std::int64_t> tokens, frames;
    for (const auto& emission : all) {
        tokens.push_back(emission.token);
        frames.push_back(emission.frame - 1000);
        EXPECT_FLOAT_EQ(emission.prob, 0.75f);
    }
    EXPECT_EQ(tokens, s.expectedTokens);
    EXPECT_EQ(frames, s.expectedFrames);
    EXPECT_EQ(whole.lastToken(), 25);

    UnifiedRnntDecoder split(decoderModel, jointModel, config);
    auto parts = split.decode(*output, 0, 31, 1000); // ends just after the first token
    const auto rest = split.decode(*output, 31, 96, 1000);
    parts.insert(parts.end(), rest.begin(), rest.end());
    EXPECT_EQ(parts, all);
}

TEST_F(UnifiedRnntDecoderTiny, AnEmptyRangeChangesNothingAndResetStartsOver) {
    const auto output = encoded(script());
    UnifiedRnntDecoder decoder(decoderModel, jointModel, config);
    EXPECT_EQ(decoder.lastToken(), 1024);
    decoder.decode(*output, 0, 40, 0);
    const auto token = decoder.lastToken();
    const auto h = decoder.hState();
    EXPECT_TRUE(decoder.decode(*output, 40, 40, 0).empty());
    EXPECT_EQ(decoder.lastToken(), token);
    EXPECT_EQ(decoder.hState(), h);
    decoder.reset();
    EXPECT_EQ(decoder.lastToken(), 1024);
    EXPECT_EQ(decoder.hState()->shape(), (platform::neural::Shape{2, 1, 640}));
    // After a reset the token before frame 40 (22 at frame 38) is heard again.
    EXPECT_EQ(decoder.decode(*output, 38, 39, 0),
              (std::vector<UnifiedRnntDecoder::Emission>{{22, 38, 0.75f}}));
}

TEST_F(UnifiedRnntDecoderTiny, ACancelledCallKeepsTheState) {
    const auto output = encoded(script());
    UnifiedRnntDecoder decoder(decoderModel, jointModel, config);
    decoder.decode(*output, 0, 40, 0);
    const auto h = decoder.hState();
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(decoder.decode(*output, 40, 96, 0, stop.get_token()), platform::CancellationError);
    EXPECT_EQ(decoder.lastToken(), 22);
    EXPECT_EQ(decoder.hState(), h);
    EXPECT_EQ(decoder.decode(*output, 40, 96, 0).front().token, 25); // and it goes on from there
}

// Encoder frames [1, 16, T], each a run of tokens in channels 0, 1, ...: the joint gives the token after the
// last emitted one within the run, or the run's first token.
platform::neural::MultiArrayPtr unifiedRunFrames(const std::vector<std::vector<int>>& runs) {
    auto array = MultiArray::make({1, 16, static_cast<std::int64_t>(runs.size())},
                                  platform::neural::ElementType::Float32);
    for (std::size_t t = 0; t < runs.size(); ++t) {
        for (std::size_t k = 0; k < runs[t].size(); ++k)
            array->setValueAt({0, static_cast<std::int64_t>(k), static_cast<std::int64_t>(t)}, runs[t][k]);
    }
    return array;
}

TEST_F(UnifiedRnntDecoderTiny, DecodesTheSymbolsOfAFrameUpToTheLimit) {
    const auto output = unifiedRunFrames(
        {{20, 120, 220}, {21}, {30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40}, {1024}, {22}, {23}});
    struct Case {
        std::int64_t limit;
        std::vector<std::int64_t> tokens;
        std::vector<std::int64_t> frames;
    };
    const std::vector<Case> cases{
        {config.maxSymbolsPerFrame, // 10: the eleventh symbol of frame 2 is not heard
         {20, 120, 220, 21, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 22, 23},
         {0, 0, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 4, 5}},
        {2, {20, 120, 21, 30, 31, 22, 23}, {0, 0, 1, 2, 2, 4, 5}},
        {1, {20, 21, 30, 22, 23}, {0, 1, 2, 4, 5}},
        {0, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        auto limited = config;
        limited.maxSymbolsPerFrame = c.limit;
        UnifiedRnntDecoder decoder(decoderModel, jointModel, limited);
        std::vector<std::int64_t> tokens, frames;
        for (const auto& emission : decoder.decode(*output, 0, 6, 500)) {
            tokens.push_back(emission.token);
            frames.push_back(emission.frame - 500);
        }
        EXPECT_EQ(tokens, c.tokens);
        EXPECT_EQ(frames, c.frames);
    }
}

TEST(UnifiedRnntDecoder, SettingsItCannotRunWithAreRefused) {
    UnifiedConfig negative;
    negative.maxSymbolsPerFrame = -1;
    EXPECT_THROW(UnifiedRnntDecoder(nullptr, nullptr, negative), std::invalid_argument);
}

} // namespace
} // namespace corvenna
