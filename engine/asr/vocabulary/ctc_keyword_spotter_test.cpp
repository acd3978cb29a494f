#include "engine/asr/vocabulary/ctc_keyword_spotter.h"
#include "engine/asr/vocabulary/ctc_tokenizer.h"
#include "engine/foundation/asr_error.h"
#include "testing/ctc_script.h"
#include "testing/failure_message.h"
#include "testing/tiny_ctc.h"

#include <cmath>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

using testing_support::CtcScript;

using testing_support::tinyCtc;

std::filesystem::path setFolder(std::string_view set) {
    return testing_support::tinyCtcFolder(set);
}

CtcKeywordSpotter spotter(std::string_view set) {
    return CtcKeywordSpotter(tinyCtc(set), static_cast<std::int64_t>(tinyCtc(set).vocabulary.size()));
}

std::vector<std::int64_t> idsOf(std::string_view text) {
    return CtcTokenizer::load(setFolder("standard")).encode(text);
}

CustomVocabularyContext vocabularyOf(std::initializer_list<std::string_view> texts) {
    CustomVocabularyContext context;
    for (const auto text : texts)
        context.terms.emplace_back(std::string(text), std::nullopt, std::nullopt, std::nullopt, idsOf(text));
    return context;
}

TEST(CtcKeywordSpotter, FindsTermsAtTheirFramesAndTimes) {
    const auto kubernetes = idsOf("Kubernetes");
    ASSERT_EQ(kubernetes.size(), 5u); // ▁k ub er ne tes
    CtcScript script(100000);
    script.columns(10, kubernetes).columns(40, idsOf("giraffe"));
    const auto result =
        spotter("standard")
            .spotKeywordsWithLogProbs(script.samples(), vocabularyOf({"Kubernetes", "giraffe", "cat"}));
    EXPECT_EQ(result.totalFrames, 79); // 100000 of 240000 samples keep ceil(78.3) of 188 frames
    EXPECT_EQ(result.logProbs.size(), 79u);
    EXPECT_DOUBLE_EQ(result.frameDuration, 100000.0 / 79 / 16000);
    ASSERT_EQ(result.detections.size(), 2u);
    const auto& found = result.detections[0];
    EXPECT_EQ(found.term.text, "Kubernetes");
    EXPECT_EQ(found.startFrame, 10);
    EXPECT_EQ(found.endFrame, 15);
    EXPECT_EQ(found.totalFrames, 79);
    EXPECT_GT(found.score, -0.01f);
    EXPECT_DOUBLE_EQ(found.startTime, 10 * result.frameDuration);
    EXPECT_DOUBLE_EQ(found.endTime, 15 * result.frameDuration);
    EXPECT_EQ(result.detections[1].term.text, "giraffe");
    EXPECT_EQ(result.detections[1].startFrame, 40);
    // The script's probabilities come back as log-probabilities; silence is a certain blank.
    EXPECT_NEAR(result.logProbs[10][static_cast<std::size_t>(kubernetes[0])], std::log(CtcScript::kCertain),
                2e-4f);
    EXPECT_NEAR(result.logProbs[60][64], 0.0f, 2e-4f);
}

TEST(CtcKeywordSpotter, RunnerUpColumnsCarryTheirProbability) {
    CtcScript script(50000);
    script.column(5, 7, 0.6f, 9, 0.3f);
    const auto result = spotter("standard").spotKeywordsWithLogProbs(script.samples(), {});
    ASSERT_GT(result.logProbs.size(), 5u);
    EXPECT_NEAR(result.logProbs[5][7], std::log(0.6f), 2e-4f);
    EXPECT_NEAR(result.logProbs[5][9], std::log(0.3f), 2e-4f);
    EXPECT_NEAR(result.logProbs[5][20], std::log(0.1f / 63), 2e-3f);
    EXPECT_TRUE(result.detections.empty());
}

TEST(CtcKeywordSpotter, EveryModelVariantGivesTheSameEvidence) {
    const auto kubernetes = idsOf("Kubernetes");
    CtcScript script(100000);
    script.columns(20, kubernetes);
    const auto expected =
        spotter("standard").spotKeywordsWithLogProbs(script.samples(), vocabularyOf({"Kubernetes"}));
    for (const std::string_view set : {"variant", "f16_audio", "both_heads"}) {
        const auto result =
            spotter(set).spotKeywordsWithLogProbs(script.samples(), vocabularyOf({"Kubernetes"}));
        ASSERT_EQ(result.logProbs.size(), expected.logProbs.size()) << set;
        for (std::size_t t = 0; t < result.logProbs.size(); ++t) {
            for (std::size_t v = 0; v < result.logProbs[t].size(); ++v)
                ASSERT_NEAR(result.logProbs[t][v], expected.logProbs[t][v], 1.5e-3f)
                    << set << " " << t << " " << v;
        }
        ASSERT_EQ(result.detections.size(), 1u) << set;
        EXPECT_EQ(result.detections[0].startFrame, 20) << set;
        EXPECT_EQ(result.detections[0].endFrame, 25) << set;
    }
}

TEST(CtcKeywordSpotter, LongAudioIsChunkedAndStitched) {
    const auto kubernetes = idsOf("Kubernetes");
    CtcScript barelyLong(240001);
    barelyLong.columns(100, kubernetes);
    const auto two =
        spotter("standard").spotKeywordsWithLogProbs(barelyLong.samples(), vocabularyOf({"Kubernetes"}));
    // [0, 240000) gives 188 frames; [208000, 240001) 26, of which 25 overlap.
    EXPECT_EQ(two.totalFrames, 189);
    EXPECT_DOUBLE_EQ(two.frameDuration, 15.0 / 188);
    ASSERT_EQ(two.detections.size(), 1u);
    EXPECT_EQ(two.detections[0].startFrame, 100);

    // Chunks [0, 240000), [208000, 448000), [416000, 500000): 188 + 163 + 41 frames. A term in the third
    // chunk after its overlap lands at its frame there plus 326.
    CtcScript long_(500000);
    for (std::int64_t j = 0; j < 5; ++j)
        long_.columnAtSample(416000 + (30 + j) * 1280, kubernetes[static_cast<std::size_t>(j)]);
    const auto three =
        spotter("standard").spotKeywordsWithLogProbs(long_.samples(), vocabularyOf({"Kubernetes"}));
    EXPECT_EQ(three.totalFrames, 392);
    ASSERT_EQ(three.detections.size(), 1u);
    EXPECT_EQ(three.detections[0].startFrame, 356);
    EXPECT_EQ(three.detections[0].endFrame, 361);
}

TEST(CtcKeywordSpotter, ChunkPlanAndStitching) {
    using Plan = std::vector<std::pair<std::int64_t, std::int64_t>>;
    EXPECT_EQ(CtcKeywordSpotter::chunkPlan(240001), (Plan{{0, 240000}, {208000, 240001}}));
    EXPECT_EQ(CtcKeywordSpotter::chunkPlan(500000), (Plan{{0, 240000}, {208000, 448000}, {416000, 500000}}));
    const float ln = std::log(0.25f);
    CtcKeywordSpotter::CtcLogProbResult first{{{ln, -INFINITY, 0}, {ln, ln, ln}}, 1.0, 2, 0};
    CtcKeywordSpotter::CtcLogProbResult second{{{ln, -INFINITY}, {}}, 1.0, 2, 0};
    // 2 s of overlap at 1 s a frame: two rows blend.
    const auto stitched = CtcKeywordSpotter::stitch({first, second}, 0);
    ASSERT_EQ(stitched.logProbs.size(), 2u);
    ASSERT_EQ(stitched.logProbs[0].size(), 2u);
    EXPECT_NEAR(stitched.logProbs[0][0], ln, 1e-6f);
    EXPECT_EQ(stitched.logProbs[0][1], -INFINITY);
    EXPECT_EQ(stitched.logProbs[1].size(), 3u); // an empty row leaves the merged row unchanged
    CtcKeywordSpotter::CtcLogProbResult empty{{}, 0.0, 0, 0};
    EXPECT_TRUE(CtcKeywordSpotter::stitch({empty, first}, 10).logProbs.empty());
}

TEST(CtcKeywordSpotter, TrimsFramesOfPadding) {
    const CtcLogProbMatrix full(200, std::vector<float>{0.0f});
    EXPECT_EQ(CtcKeywordSpotter::trimLogProbs(full, 100000).size(), 84u);
    EXPECT_EQ(CtcKeywordSpotter::trimLogProbs(full, 240000).size(), 200u);
    EXPECT_EQ(CtcKeywordSpotter::trimLogProbs(full, 1).size(), 1u);
}

TEST(CtcKeywordSpotter, SearchRules) {
    const auto kubernetes = idsOf("Kubernetes");
    CtcScript script(100000);
    script.columns(10, kubernetes);
    const auto matrix = spotter("standard").spotKeywordsWithLogProbs(script.samples(), {}).logProbs;
    CustomVocabularyContext context = vocabularyOf({"Kubernetes"});
    auto emptyCtc = context.terms[0];
    emptyCtc.ctcTokenIds = std::vector<std::int64_t>{};
    emptyCtc.tokenIds = kubernetes;
    auto fallback = context.terms[0];
    fallback.ctcTokenIds.reset();
    fallback.tokenIds = kubernetes;
    auto none = context.terms[0];
    none.ctcTokenIds.reset();
    context.terms = {emptyCtc, fallback, none};
    const auto result = spotter("standard").spotKeywordsFromLogProbs(matrix, 0.5, context);
    ASSERT_EQ(result.detections.size(), 1u);
    EXPECT_EQ(result.detections[0].startTime, 5.0);
    EXPECT_EQ(result.frameDuration, 0.5);
    // A term shorter than minTermLength is skipped.
    context = vocabularyOf({"Kubernetes"});
    context.minTermLength = 11;
    EXPECT_TRUE(spotter("standard").spotKeywordsFromLogProbs(matrix, 0.5, context).detections.empty());
    EXPECT_TRUE(spotter("standard")
                    .spotKeywordsFromLogProbs({}, 0.5, vocabularyOf({"Kubernetes"}))
                    .detections.empty());
}

TEST(CtcKeywordSpotter, GivenMinimumScoreIsRelaxedForLongTerms) {
    // One frame of a 7-token keyword scores about -3 a token: found at -2.0 - 4, not at -2.0 for 3 tokens.
    CtcLogProbMatrix matrix(12, std::vector<float>(65, std::log(1e-6f)));
    for (auto& row : matrix)
        row[64] = 0.0f;
    const std::vector<std::int64_t> seven{1, 2, 3, 4, 5, 6, 7};
    for (std::size_t i = 0; i < seven.size(); ++i) {
        matrix[2 + i][64] = std::log(0.05f);
        matrix[2 + i][static_cast<std::size_t>(seven[i])] = std::log(0.05f);
    }
    CustomVocabularyContext context;
    context.terms.emplace_back("seventh", std::nullopt, std::nullopt, std::nullopt, seven);
    EXPECT_EQ(spotter("standard").spotKeywordsFromLogProbs(matrix, 0.1, context, -2.0f).detections.size(),
              1u);
    context.terms[0].ctcTokenIds = std::vector<std::int64_t>{1, 2, 3};
    matrix = CtcLogProbMatrix(5, std::vector<float>(65, std::log(1e-6f)));
    for (std::size_t i = 0; i < 3; ++i)
        matrix[1 + i][1 + i] = std::log(0.05f);
    EXPECT_TRUE(spotter("standard").spotKeywordsFromLogProbs(matrix, 0.1, context, -2.0f).detections.empty());
    EXPECT_EQ(spotter("standard").spotKeywordsFromLogProbs(matrix, 0.1, context).detections.size(), 1u);
}

TEST(CtcKeywordSpotter, FailuresNameWhatWentWrong) {
    const std::vector<float> audio(20000, 0.0f);
    struct Case {
        std::string_view set;
        std::string message;
    };
    const Case cases[] = {
        {"broken_no_features",
         "ASR processing failed: Missing melspectrogram_features from CTC MelSpectrogram model"},
        {"broken_no_head", "ASR processing failed: Missing CTC head output from encoder model (expected "
                           "ctc_head_raw_output or ctc_head_output)"},
        {"broken_head_rank", "ASR processing failed: Unexpected CTC output rank: [188, 65]"},
        {"broken_not_finite",
         "ASR processing failed: CTC head output is not a finite probability at frame 0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            testing_support::failureMessage([&] { spotter(c.set).spotKeywordsWithLogProbs(audio, {}); }),
            c.message)
            << c.set;
    EXPECT_EQ(testing_support::failureMessage(
                  [&] { CtcKeywordSpotter(tinyCtc("standard"), 65).spotKeywordsWithLogProbs(audio, {}); }),
              "ASR processing failed: CTC head output has 65 columns, too few for the blank id 65");
    // Samples that are not numbers fail before any model runs (the broken set would fail otherwise).
    std::vector<float> bad(300000, 0.0f);
    bad[250000] = NAN;
    EXPECT_EQ(testing_support::failureMessage(
                  [&] { spotter("broken_no_features").spotKeywordsWithLogProbs(bad, {}); }),
              "ASR processing failed: Audio sample 250000 is not a finite number");
    bad[250000] = INFINITY;
    EXPECT_EQ(testing_support::failureMessage(
                  [&] { spotter("broken_no_features").spotKeywordsWithLogProbs(bad, {}); }),
              "ASR processing failed: Audio sample 250000 is not a finite number");
    const auto empty =
        spotter("broken_no_features").spotKeywordsWithLogProbs({}, vocabularyOf({"Kubernetes"}));
    EXPECT_TRUE(empty.logProbs.empty());
    EXPECT_EQ(empty.frameDuration, 0.0);
    EXPECT_EQ(empty.totalFrames, 0);
}

TEST(CtcKeywordSpotter, LogSoftmaxWithTemperatureAndBlankBias) {
    const CtcLogProbMatrix raw{{1.0f, 2.0f, 3.0f}, {}};
    const auto plain = CtcKeywordSpotter::applyLogSoftmax(raw, 2, 1.0f, 0.0f);
    const float logSum = std::log(std::exp(1.0f) + std::exp(2.0f) + std::exp(3.0f));
    EXPECT_NEAR(plain[0][0], 1.0f - logSum, 1e-6f);
    EXPECT_TRUE(plain[1].empty());
    const auto biased = CtcKeywordSpotter::applyLogSoftmax(raw, 2, 2.0f, 0.5f);
    const float halfSum = std::log(std::exp(0.5f) + std::exp(1.0f) + std::exp(1.5f));
    EXPECT_NEAR(biased[0][2], 1.5f - halfSum - 0.5f, 1e-6f);
    EXPECT_NEAR(biased[0][1], 1.0f - halfSum, 1e-6f);
}

} // namespace
} // namespace corvenna
