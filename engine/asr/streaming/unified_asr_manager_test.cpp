#include "engine/asr/streaming/unified_asr_manager.h"
#include "engine/foundation/asr_error.h"
#include "testing/streaming_tone_script.h"
#include "testing/test_models.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using testing_support::StreamingToneScript;
using testing_support::toneText;

std::unique_ptr<UnifiedAsrManager> loaded() {
    platform::neural::ModelConfiguration configuration;
    configuration.computeUnits = platform::neural::ComputeUnits::cpuOnly;
    configuration.threadCount = 1;
    auto manager = std::make_unique<UnifiedAsrManager>(configuration);
    manager->loadModels(testing_support::onnxTestModel("parakeet_unified"));
    return manager;
}

TEST(UnifiedBatchLayout, WindowsOfTheUnifiedModel) {
    const UnifiedBatchLayout layout(UnifiedConfig{});
    EXPECT_EQ(layout.windowSamples(), 239360);
    EXPECT_EQ(layout.overlapSamples(), 32000);
    EXPECT_EQ(layout.strideSamples(), 207360);
    struct Case {
        std::int64_t total;
        std::vector<std::int64_t> starts;
    };
    const Case cases[] = {
        {0, {}},
        {1, {0}},
        {239360, {0}},
        {239361, {0, 207360}},
        {240000, {0, 207360}},
        {446720, {0, 207360}},
        {446721, {0, 207360, 414720}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(layout.chunkStarts(c.total), c.starts) << c.total;
    UnifiedConfig broken;
    broken.frameSamples = 0;
    EXPECT_THROW(UnifiedBatchLayout{broken}, std::invalid_argument);
}

TEST(UnifiedAsrManager, TokenTimings) {
    const TokenVocabulary vocabulary{{1, "\u2581the"}, {2, "re"}, {3, "\u2581cat"}};
    struct Case {
        const char* name;
        std::vector<TokenTuple> tokens;
        std::optional<double> clip;
        std::vector<std::tuple<std::string, double, double>> expected;
    };
    const Case cases[] = {
        {"one frame each",
         {{1, 10, 0.5f, 0}, {3, 12, 0.5f, 0}},
         {},
         {{" the", 0.80, 0.88}, {" cat", 0.96, 1.04}}},
        {"same frame", {{1, 10, 0.5f, 0}, {2, 10, 0.5f, 0}}, {}, {{" the", 0.80, 0.80}, {"re", 0.80, 0.88}}},
        {"unknown id skipped", {{1, 10, 0.5f, 0}, {99, 11, 0.5f, 0}}, {}, {{" the", 0.80, 0.88}}},
        {"clip end", {{3, 12, 0.5f, 0}}, 1.0, {{" cat", 0.96, 1.00}}},
        {"clip before the start", {{3, 12, 0.5f, 0}}, 0.5, {{" cat", 0.96, 0.96}}},
    };
    for (const Case& c : cases) {
        const auto timings = UnifiedAsrManager::tokenTimings(c.tokens, 0.08, vocabulary, c.clip);
        ASSERT_EQ(timings.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < timings.size(); ++i) {
            EXPECT_EQ(timings[i].token, std::get<0>(c.expected[i])) << c.name;
            EXPECT_NEAR(timings[i].startTime, std::get<1>(c.expected[i]), 1e-12) << c.name;
            EXPECT_NEAR(timings[i].endTime, std::get<2>(c.expected[i]), 1e-12) << c.name;
        }
    }
}

TEST(UnifiedAsrManager, ALongScriptDecodesOnceAcrossTheSeams) {
    // 40 s: windows at 0, 12.96 s and 25.92 s, tokens in every overlap.
    StreamingToneScript script(500);
    std::vector<int> codes;
    for (int i = 0; i < 120; ++i)
        codes.push_back(14 + i % 17);
    script.sentence(25, codes, 2);
    auto manager = loaded();
    const auto result = manager->transcribeWithTimings(script.samples());
    EXPECT_EQ(result.text, toneText(script.expectedTokens));
    ASSERT_EQ(result.tokenTimings.size(), script.expectedFrames.size());
    for (std::size_t i = 0; i < result.tokenTimings.size(); ++i)
        EXPECT_NEAR(result.tokenTimings[i].startTime, static_cast<double>(script.expectedFrames[i]) * 0.08,
                    1e-9)
            << i;
    EXPECT_EQ(manager->transcribe(std::span<const float>{}), "");
}

TEST(UnifiedAsrManager, AsALiveRecogniserItTranscribesOnFinish) {
    StreamingToneScript script(60);
    script.sentence(25, {14, 20, 26});
    UnifiedAsrManager bare;
    EXPECT_EQ(bare.displayName(), "Parakeet Unified 0.6B (offline 15s batch)");
    bare.appendAudio({AudioFormat::monoFloat(16000), script.samples()});
    EXPECT_THROW(bare.finish(), ASRError); // the audio stays
    bare.reset();                          // before any load: no error

    auto manager = loaded();
    std::vector<std::string> calls;
    manager->setPartialTranscriptCallback([&](const std::string& text) { calls.push_back(text); });
    manager->appendAudio({AudioFormat::monoFloat(16000), script.samples()});
    manager->processBufferedAudio();
    EXPECT_EQ(manager->getPartialTranscript(), "");
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(manager->finish(), "w14 w20 w26");
    EXPECT_EQ(calls, std::vector<std::string>{"w14 w20 w26"});
    EXPECT_EQ(manager->getPartialTranscript(), "w14 w20 w26");
    EXPECT_EQ(manager->finish(), ""); // nothing buffered
    EXPECT_EQ(manager->getPartialTranscript(), "");
    manager->cleanup();
    EXPECT_THROW(manager->transcribe(script.samples()), ASRError);
}

} // namespace
} // namespace corvenna
