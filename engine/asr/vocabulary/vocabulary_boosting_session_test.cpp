#include "engine/asr/vocabulary/vocabulary_boosting_session.h"
#include "testing/ctc_script.h"
#include "testing/log_recorder.h"
#include "testing/temp_dir.h"
#include "testing/tiny_ctc.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using testing_support::CtcScript;
using testing_support::LogRecorder;
using testing_support::ScopedEnv;
using testing_support::TempDir;

// A data folder whose default CTC model folder holds the tiny set.
class BoostingSessionTest : public ::testing::Test {
protected:
    BoostingSessionTest() {
        std::filesystem::create_directories(folder.parent_path());
        std::filesystem::copy(testing_support::tinyCtcFolder("standard"), folder,
                              std::filesystem::copy_options::recursive);
    }

    static std::vector<std::int64_t> ids(std::string_view text) {
        return testing_support::tinyCtcTokenizer().encode(text);
    }
    static CustomVocabularyContext vocabularyOf(std::vector<CustomVocabularyTerm> terms) {
        CustomVocabularyContext context;
        context.terms = std::move(terms);
        return context;
    }
    static std::vector<TokenTiming>
    timings(std::initializer_list<std::tuple<const char*, double, double>> words) {
        std::vector<TokenTiming> out;
        for (const auto& [word, start, end] : words)
            out.push_back({std::string("\u2581") + word, 0, start, end, 0.9f});
        return out;
    }

    TempDir temp;
    ScopedEnv dataHome{"XDG_DATA_HOME", (temp / "data").c_str()};
    const std::filesystem::path folder =
        temp / "data" / "Corvenna" / "Models" / "parakeet-ctc-spotter-110m-coreml";
};

TEST_F(BoostingSessionTest, RewritesMisheardWordsWhereTheAudioSpellsTheTerm) {
    const LogRecorder log;
    const VocabularyBoostingSession session(vocabularyOf({CustomVocabularyTerm("Kubernetes")}),
                                            testing_support::tinyCtc());
    EXPECT_EQ(session.vocabulary().terms[0].ctcTokenIds, ids("Kubernetes"));
    EXPECT_TRUE(log.contains("VocabBoosting", "Tokenized 1 vocabulary term(s) with the CTC tokenizer"));
    const auto words = timings({{"cuber", 0.32, 0.48}, {"nettis", 0.48, 0.72}});

    CtcScript spoken(48000);
    spoken.columns(4, ids("Kubernetes"));
    const auto output = session.rescore("cuber nettis", words, spoken.samples());
    ASSERT_TRUE(output);
    EXPECT_EQ(output->text, "Kubernetes");
    EXPECT_TRUE(output->wasModified);
    ASSERT_EQ(output->replacements.size(), 1u);
    EXPECT_EQ(output->replacements[0].originalWord, "cuber nettis");
    EXPECT_EQ(output->detectedTerms, (std::vector<std::string>{"Kubernetes"}));
    EXPECT_TRUE(log.contains("VocabBoosting", "Vocabulary rescoring applied 1 replacement(s)"));
    EXPECT_TRUE(log.contains("VocabBoosting", "  'cuber nettis' \u2192 'Kubernetes'"));

    CtcScript written(48000);
    written.columns(4, ids("cuber nettis"));
    // Audio that spells the written words keeps them (the shared pieces still count as a weak detection).
    const auto kept = session.rescore("cuber nettis", words, written.samples());
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->text, "cuber nettis");
    EXPECT_FALSE(kept->wasModified);
    EXPECT_FALSE(session.rescore("cuber nettis", {}, spoken.samples()));
    EXPECT_FALSE(session.rescore("cuber nettis", words, {}));
}

TEST_F(BoostingSessionTest, ADetectedTermWithoutReplacementKeepsTheText) {
    const VocabularyBoostingSession session(vocabularyOf({CustomVocabularyTerm("Kubernetes")}),
                                            testing_support::tinyCtc());
    CtcScript spoken(48000);
    spoken.columns(4, ids("Kubernetes"));
    // The only word is a stopword: never replaced, but the term was heard.
    VocabularyRescorerConfig noRescue;
    noRescue.spotterRescueEnabled = false;
    const VocabularyBoostingSession quiet(vocabularyOf({CustomVocabularyTerm("Kubernetes")}),
                                          testing_support::tinyCtc(), noRescue);
    const auto output = quiet.rescore("the", timings({{"the", 0.32, 0.72}}), spoken.samples());
    ASSERT_TRUE(output);
    EXPECT_EQ(output->text, "the");
    EXPECT_FALSE(output->wasModified);
    EXPECT_EQ(output->detectedTerms, (std::vector<std::string>{"Kubernetes"}));
}

TEST_F(BoostingSessionTest, AFarWordUnderADetectionIsRescuedOnlyWithRescueOn) {
    CtcScript spoken(48000);
    spoken.columns(12, ids("Kubernetes"));
    const auto words = timings({{"hello", 0.0, 0.4}, {"world", 0.88, 1.28}});
    VocabularyRescorerConfig config;
    config.spotterRescueEnabled = false;
    const VocabularyBoostingSession off(vocabularyOf({CustomVocabularyTerm("Kubernetes")}),
                                        testing_support::tinyCtc(), config);
    const auto kept = off.rescore("hello world", words, spoken.samples());
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->text, "hello world");
    config.spotterRescueEnabled = true;
    const VocabularyBoostingSession on(vocabularyOf({CustomVocabularyTerm("Kubernetes")}),
                                       testing_support::tinyCtc(), config);
    const auto rescued = on.rescore("hello world", words, spoken.samples());
    ASSERT_TRUE(rescued);
    EXPECT_EQ(rescued->text, "hello Kubernetes");
}

TEST_F(BoostingSessionTest, ThresholdsFollowTheNumberOfUsableTerms) {
    const auto withTerms = [](std::size_t count, std::size_t untokenisable) {
        std::vector<CustomVocabularyTerm> terms;
        for (std::size_t i = 0; i < count; ++i)
            terms.emplace_back(i < untokenisable ? std::string("\u00E9\u00E9\u00E9")
                                                 : std::string("giraffe"));
        return vocabularyOf(std::move(terms));
    };
    struct Case {
        std::size_t count;
        std::size_t untokenisable;
        float minSimilarity;
    };
    const LogRecorder log;
    for (const Case& c : {Case{10, 0, 0.5f}, Case{11, 0, 0.55f}, Case{100, 0, 0.55f}, Case{101, 0, 0.6f},
                          Case{12, 2, 0.5f}}) {
        const VocabularyBoostingSession session(withTerms(c.count, c.untokenisable),
                                                testing_support::tinyCtc());
        EXPECT_EQ(session.vocabSizeConfig().minSimilarity, c.minSimilarity) << c.count;
        EXPECT_EQ(session.vocabSizeConfig().cbw, 4.5f);
        EXPECT_EQ(session.vocabulary().terms.size(), c.count - c.untokenisable);
    }
    EXPECT_EQ(log.messages("VocabBoosting").size(), 5u + 2u); // one tokenised count each, two drops
    EXPECT_TRUE(log.contains("VocabBoosting",
                             "Vocabulary term '\u00E9\u00E9\u00E9' produced no CTC tokens; dropped"));
    const VocabularyBoostingSession empty(withTerms(1, 1), testing_support::tinyCtc());
    EXPECT_TRUE(empty.vocabulary().terms.empty());
    EXPECT_TRUE(log.contains(
        "VocabBoosting", "Vocabulary boosting configured with no usable terms; rescoring will be a no-op"));
}

TEST_F(BoostingSessionTest, TheRescorerNeedsTheTokenizerEvenWhenEveryTermHasIds) {
    std::filesystem::remove(folder / "tokenizer.json");
    CustomVocabularyTerm term("Kubernetes", std::nullopt, std::nullopt, std::nullopt, ids("Kubernetes"));
    EXPECT_THROW(VocabularyBoostingSession(vocabularyOf({term}), testing_support::tinyCtc()),
                 CtcTokenizer::Error);
    auto models = testing_support::tinyCtc();
    models.vocabulary.clear();
    EXPECT_ANY_THROW(VocabularyBoostingSession(vocabularyOf({term}), models));
}

TEST(BoostingSession, DetectedTermTextsKeepTheFirstSpellingInTimeOrder) {
    const auto detection = [](const char* text, double start) {
        CtcKeywordSpotter::KeywordDetection d{CustomVocabularyTerm(text)};
        d.startTime = start;
        return d;
    };
    EXPECT_EQ(VocabularyBoostingSession::detectedTermTexts(
                  {detection("Kubernetes", 2.0), detection("Giraffe", 1.0), detection("KUBERNETES", 3.0),
                   detection("kubernetes", 0.5)}),
              (std::vector<std::string>{"kubernetes", "Giraffe"}));
}

TEST(BoostingSession, ItnDefaultsReadTheEnvironmentOnce) {
    ScopedEnv pivot("BRISTAL_CBW_TAPER_PIVOT", "4");
    ScopedEnv rescue("BRISTAL_SPOTTER_RESCUE", "off");
    const auto& config = VocabularyBoostingSession::itnDefaultConfig();
    EXPECT_EQ(config.shortTermCbwTaperPivot, 4);
    EXPECT_FALSE(config.spotterRescueEnabled);
    EXPECT_EQ(config.spotterRescueMinSimilarity, 0.3f);
    EXPECT_EQ(config.spotterRescueMultiWordMinSimilarity, 0.5f);
    ScopedEnv later("BRISTAL_CBW_TAPER_PIVOT", "7");
    EXPECT_EQ(VocabularyBoostingSession::itnDefaultConfig().shortTermCbwTaperPivot, 4);
}

} // namespace
} // namespace corvenna
