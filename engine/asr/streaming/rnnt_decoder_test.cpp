#include "engine/asr/streaming/rnnt_decoder.h"
#include "engine/foundation/asr_error.h"
#include "platform/task.h"
#include "testing/test_models.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using platform::neural::ElementType;
using platform::neural::MultiArray;
using platform::neural::MultiArrayPtr;

constexpr int kRnntBlank = RnntDecoder::blankId;
constexpr int kRnntEou = RnntDecoder::eouId;

std::shared_ptr<platform::neural::Model> eouModel(const char* name) {
    return testing_support::loadTinyModel(testing_support::onnxTestModel("streaming_eou") / "320ms" / name);
}

// Encoder frames [1, 512, T] for the tiny joints: each frame is a run of tokens in channels 0, 1, ...; the
// joints give the token after the last emitted one within the run, or the run's first token.
MultiArrayPtr encoderOutput(const std::vector<std::vector<int>>& runs) {
    auto array = MultiArray::make({1, 512, static_cast<std::int64_t>(runs.size())}, ElementType::Float32);
    for (std::size_t t = 0; t < runs.size(); ++t) {
        for (std::size_t k = 0; k < runs[t].size(); ++k)
            array->setValueAt({0, static_cast<std::int64_t>(k), static_cast<std::int64_t>(t)}, runs[t][k]);
    }
    return array;
}

// Two symbols at most on a frame, tokens on neighbouring frames, a run held over two frames, and an
// end-of-utterance after a token on one frame, with a token after it in the chunk.
const std::vector<std::vector<int>> rnntScript{
    {20, 120, 220},            // 20 and 120; 220 is past the frame's limit
    {21},                      // the frame right after an emission
    {22, 122},      {22, 122}, // held: nothing more
    {23, 123, 223},            // 23 and 123 ...
    {23, 123, 223},            // ... and 223 on the next frame of the held run
    {24, kRnntEou},            // 24, then the end of the utterance ends the chunk
    {25},                      // never decoded
};

std::vector<RnntDecoder> bothPaths() {
    std::vector<RnntDecoder> decoders;
    decoders.emplace_back(eouModel("decoder.mlmodelc"), eouModel("joint_decision.mlmodelc"));
    decoders.emplace_back(eouModel("decoder.mlmodelc"), eouModel("joint_decision.mlmodelc"),
                          eouModel("decoder_joint_decision_fused.mlmodelc"));
    return decoders;
}

TEST(RnntDecoder, DecodesTwoSymbolsAFrameAtMostAndEndsTheChunkAtTheEndOfUtterance) {
    const auto output = encoderOutput(rnntScript);
    struct Case {
        const char* name;
        std::int64_t skipFrames;
        std::optional<std::int64_t> validOutLen;
        std::vector<std::int64_t> tokens;
        std::vector<std::int64_t> frames;
        bool eouDetected;
    };
    const std::vector<Case> cases{
        {"whole output",
         0,
         std::nullopt,
         {20, 120, 21, 22, 122, 23, 123, 223, 24},
         {0, 0, 1, 2, 2, 4, 4, 5, 6},
         true},
        {"valid length past the output",
         0,
         100,
         {20, 120, 21, 22, 122, 23, 123, 223, 24},
         {0, 0, 1, 2, 2, 4, 4, 5, 6},
         true},
        {"frames 1 to 4", 1, 5, {21, 22, 122, 23, 123}, {1, 2, 2, 4, 4}, false},
        {"from the held run's second frame", 5, std::nullopt, {23, 123, 24}, {5, 5, 6}, true},
        {"after the end of utterance", 7, std::nullopt, {25}, {7}, false},
        {"negative skip", -3, 1, {20, 120}, {0, 0}, false},
    };
    for (auto& decoder : bothPaths()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (decoder.usesFusedModel() ? ", fused" : ", two models"));
            decoder.resetState();
            const auto result = decoder.decodeWithEOU(*output, 0, c.skipFrames, c.validOutLen);
            EXPECT_EQ(result.tokenIds, c.tokens);
            EXPECT_EQ(result.tokenFrames, c.frames);
            EXPECT_EQ(result.eouDetected, c.eouDetected);
            EXPECT_EQ(decoder.lastToken(), c.tokens.back());
        }
    }
}

TEST(RnntDecoder, TheLastTokenRunsOnIntoTheNextOutputUntilReset) {
    const auto output = encoderOutput(rnntScript);
    for (auto& decoder : bothPaths()) {
        SCOPED_TRACE(decoder.usesFusedModel() ? "fused" : "two models");
        EXPECT_EQ(decoder.lastToken(), kRnntBlank);
        EXPECT_EQ(decoder.decodeWithEOU(*output, 0, 4, 5).tokenIds, (std::vector<std::int64_t>{23, 123}));
        // The held run goes on where the last call stopped.
        EXPECT_EQ(decoder.decodeWithEOU(*output, 0, 5, 6).tokenIds, (std::vector<std::int64_t>{223}));
        EXPECT_TRUE(decoder.decodeWithEOU(*output, 0, 5, 6).tokenIds.empty());
        decoder.resetState();
        EXPECT_EQ(decoder.lastToken(), kRnntBlank);
        EXPECT_EQ(decoder.hState()->shape(), (platform::neural::Shape{1, 1, 640}));
        EXPECT_EQ(decoder.decodeWithEOU(*output, 0, 5, 6).tokenIds, (std::vector<std::int64_t>{23, 123}));
    }
}

TEST(RnntDecoder, AnEndOfUtteranceBeforeAnyTokenKeepsTheState) {
    const auto output = encoderOutput({{kRnntEou}, {26}});
    auto decoder = std::move(bothPaths().front());
    decoder.decodeWithEOU(*encoderOutput({{21}}), 0, 0, std::nullopt);
    const auto h = decoder.hState();
    const auto result = decoder.decodeWithEOU(*output, 0, 0, std::nullopt);
    EXPECT_TRUE(result.eouDetected);
    EXPECT_TRUE(result.tokenIds.empty());
    EXPECT_EQ(decoder.lastToken(), 21);
    EXPECT_EQ(decoder.hState(), h);
}

TEST(RnntDecoder, RefusesAnOutputOfAnotherShapeAndStopsWhenCancelled) {
    auto decoder = std::move(bothPaths().front());
    try {
        decoder.decodeWithEOU(*MultiArray::make({512, 2}, ElementType::Float32), 0, 0, std::nullopt);
        ADD_FAILURE() << "no error";
    } catch (const ASRError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "ASR processing failed: Expected an encoder output of shape [1, D, T], got [512, 2]");
    }
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(decoder.decodeWithEOU(*encoderOutput(rnntScript), 0, 0, std::nullopt, stop.get_token()),
                 platform::CancellationError);
    EXPECT_EQ(decoder.lastToken(), kRnntBlank);
}

} // namespace
} // namespace corvenna
