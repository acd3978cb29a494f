#include "engine/synthesis/pockettts/pocket_tts_error.h"
#include "engine/synthesis/pockettts/pocket_tts_model_inputs.h"
#include "testing/log_recorder.h"

#include <cmath>
#include <gtest/gtest.h>

namespace corvenna::PocketTtsSynthesizer {
namespace {

PocketTtsConstantsBundle tableOfRows(int rows) {
    PocketTtsConstantsBundle bundle;
    for (int r = 0; r < rows; ++r)
        bundle.textEmbedTable.insert(bundle.textEmbedTable.end(), 1024, static_cast<float>(r));
    return bundle;
}

TEST(PocketTtsModelInputs, EmbedsAndClampsTokenIds) {
    const auto bundle = tableOfRows(4001);
    testing_support::LogRecorder log;
    EXPECT_TRUE(embedTokens({}, bundle).empty());
    const std::vector<int> ids = {4001, -3, 7};
    const auto rows = embedTokens(ids, bundle);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], std::vector<float>(1024, 4000.0f));
    EXPECT_EQ(rows[1], std::vector<float>(1024, 0.0f));
    EXPECT_EQ(rows[2], std::vector<float>(1024, 7.0f));
    EXPECT_EQ(log.messages("PocketTtsSynthesizer"),
              (std::vector<std::string>{"Token ID 4001 out of range [0, 4001), clamping",
                                        "Token ID -3 out of range [0, 4001), clamping"}));
    auto partial = tableOfRows(2);
    partial.textEmbedTable.resize(2048 + 5);
    const std::vector<int> tail = {2};
    EXPECT_EQ(embedTokens(tail, partial)[0], std::vector<float>(1024, 1.0f));
    EXPECT_THROW(embedTokens(tail, PocketTtsConstantsBundle{}), PocketTTSError);
}

TEST(PocketTtsModelInputs, EstimatesFramesFromSpaceSeparatedWords) {
    struct Case {
        std::string text;
        int frames;
    } cases[] = {{"", 25}, {"one", 37}, {"a b c", 62}, {"  a   b  ", 50}, {"a\tb", 37}};
    for (const auto& c : cases)
        EXPECT_EQ(estimateMaxFrames(c.text), c.frames) << c.text;
}

TEST(PocketTtsModelInputs, BuildsStepInputs) {
    std::vector<float> latent(32);
    for (int i = 0; i < 32; ++i)
        latent[static_cast<std::size_t>(i)] = static_cast<float>(i);
    const auto sequence = createSequenceFromLatent(latent);
    EXPECT_EQ(sequence->shape(), (platform::neural::Shape{1, 1, 32}));
    EXPECT_EQ(platform::neural::floatValues(*sequence), latent);
    for (float value : platform::neural::floatValues(*createNaNSequence()))
        EXPECT_TRUE(std::isnan(value));
    EXPECT_EQ(createBosEmbedding(latent)->shape(), (platform::neural::Shape{32}));
    EXPECT_THROW(createBosEmbedding(std::vector<float>(31)), PocketTTSError);
}

} // namespace
} // namespace corvenna::PocketTtsSynthesizer
