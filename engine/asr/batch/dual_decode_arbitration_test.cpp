#include "engine/asr/batch/asr_manager.h"
#include "engine/asr/batch/chunk_processor.h"
#include "testing/log_recorder.h"
#include "testing/tdt_script.h"
#include "testing/tiny_parakeet.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using testing_support::pieceId;
using testing_support::TdtScript;
using testing_support::tinyParakeet;

DualDecodeProbe probe(std::int64_t a, float confA, std::int64_t b, float confB, std::int64_t c, float confC,
                      std::int64_t agreeing) {
    return {a,
            b,
            c,
            confA * static_cast<float>(a),
            confB * static_cast<float>(b),
            confC * static_cast<float>(c),
            agreeing};
}

TEST(DualDecodeProbe, DecisionRules) {
    struct Case {
        DualDecodeProbe probe;
        char choice;
    };
    const Case cases[] = {
        {probe(100, 0.90f, 100, 0.90f, 120, 0.92f, 80), 'C'},
        {probe(100, 0.90f, 100, 0.90f, 120, 0.94f, 80), 'A'}, // confidence of C too far off
        {probe(100, 0.90f, 100, 0.90f, 120, 0.92f, 70), 'A'}, // too little agreement
        {probe(100, 0.85f, 80, 0.86f, 100, 0.85f, 100), 'B'},
        {probe(100, 0.85f, 95, 0.86f, 100, 0.85f, 100), 'A'}, // B/A 0.95
        {probe(100, 0.85f, 50, 0.99f, 100, 0.85f, 100), 'A'}, // B/A 0.5
        {probe(100, 0.85f, 80, 0.86f, 120, 0.86f, 80), 'C'},  // both rules hold: C first
        {probe(0, 0, 5, 0.9f, 7, 0.9f, 0), 'A'},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.probe.choice(), c.choice) << c.probe.line();
}

TEST(DualDecodeProbe, LineOfAnEmptyProbe) {
    EXPECT_EQ(DualDecodeProbe{}.line(), "[dual-decode probe] A=(n=0, conf=-inf) B=(n=0, conf=-inf) C=(n=0, "
                                        "conf=-inf) B/A=1.0 C/A=1.0 C-agree=1.0 -> A");
    EXPECT_EQ(
        probe(4, 0.8125f, 4, 0.8125f, 4, 0.8125f, 4).line(),
        "[dual-decode probe] A=(n=4, conf=0.8125) B=(n=4, conf=0.8125) C=(n=4, conf=0.8125) B/A=1.0 C/A=1.0 "
        "C-agree=1.0 -> A");
}

// Sentences separated by pauses, so that the silence-aligned layouts find quiet boundaries.
TdtScript speech(std::int64_t seconds, const TokenVocabulary& vocabulary) {
    TdtScript script(seconds * 16000);
    const std::vector<std::int64_t> sentence{
        pieceId(vocabulary, "\u2581good"), pieceId(vocabulary, "\u2581morning"),
        pieceId(vocabulary, "\u2581we"), pieceId(vocabulary, "\u2581go"), pieceId(vocabulary, ".")};
    for (std::int64_t frame = 10; frame + 30 < script.frames(); frame += 45)
        script.sentence(frame, sentence);
    return script;
}

TEST(DualDecodeArbitration, DecodesTheRecordingUnderTheChosenLayout) {
    const auto& models = tinyParakeet("v3", AsrModelVersion::v3);
    const auto script = speech(45, models.vocabulary);
    AsrManager manager(ASRConfig({.dualDecodeArbitration = true}), models);
    const testing_support::LogRecorder log;
    auto state = TdtDecoderState::make(2);
    const auto result = manager.transcribe(std::span<const float>(script.samples()), state);
    std::vector<std::int64_t> tokens;
    for (const auto& timing : *result.tokenTimings)
        tokens.push_back(timing.tokenId);
    EXPECT_EQ(tokens, script.expectedTokens);
    const auto lines = log.startingWith("ChunkProcessor", "[dual-decode probe] A=(n=");
    ASSERT_EQ(lines.size(), 1u);
}

TEST(DualDecodeArbitration, OnlyTheMultilingualModelsWithoutMelContextTakeIt) {
    const testing_support::LogRecorder log;
    for (const auto& [set, version, override] :
         {std::tuple{"v2", AsrModelVersion::v2, std::optional<bool>()},
          std::tuple{"v3", AsrModelVersion::v3, std::optional<bool>(true)}}) {
        const auto& models = tinyParakeet(set, version);
        AsrManager manager(ASRConfig({.melChunkContextOverride = override, .dualDecodeArbitration = true}),
                           models);
        auto state = TdtDecoderState::make(manager.decoderLayerCount());
        const auto script = speech(20, models.vocabulary);
        EXPECT_EQ(manager.transcribe(std::span<const float>(script.samples()), state).tokenTimings->size(),
                  script.expectedTokens.size());
    }
    EXPECT_TRUE(log.startingWith("ChunkProcessor", "[dual-decode probe]").empty());
}

TEST(DualDecodeArbitration, ARecordingOfOneChunkDecodesOnce) {
    const auto& models = tinyParakeet("v3", AsrModelVersion::v3);
    auto script = speech(12, models.vocabulary); // shorter than one stride: one chunk
    std::vector<double> progress;
    const ChunkProcessor processor =
        ChunkProcessor::standard(std::make_shared<ArrayAudioSampleSource>(script.samples()));
    AsrManager manager(ASRConfig::defaults(), models);
    const testing_support::LogRecorder log;
    const auto result = processor.processWithDualDecodeArbitration(
        manager, {}, 2, 240000, AsrModelVersion::v3, ChunkProcessor::Clock::now(),
        [&](double fraction) { progress.push_back(fraction); }, std::nullopt);
    EXPECT_EQ(progress, (std::vector<double>{1.0}));
    EXPECT_EQ(log.startingWith("ChunkProcessor", "[dual-decode probe]"),
              (std::vector<std::string>{
                  "[dual-decode probe] A=(n=0, conf=-inf) B=(n=0, conf=-inf) C=(n=0, conf=-inf) "
                  "B/A=1.0 C/A=1.0 C-agree=1.0 -> A"}));
    EXPECT_EQ(result.tokenTimings->size(), script.expectedTokens.size());
    EXPECT_DOUBLE_EQ(result.duration, 12.0);
}

} // namespace
} // namespace corvenna
