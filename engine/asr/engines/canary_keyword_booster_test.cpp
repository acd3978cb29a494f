#include "engine/asr/engines/canary_config.h"
#include "engine/asr/engines/canary_keyword_booster.h"
#include "engine/asr/engines/canary_manager.h"
#include "engine/foundation/audio_converter.h"
#include "platform/audio/wav_writer.h"
#include "testing/canary_script.h"
#include "testing/ctc_script.h"
#include "testing/temp_dir.h"
#include "testing/test_models.h"
#include "testing/tiny_ctc.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace corvenna {
namespace {

using testing_support::CtcScript;

constexpr float kMinScore = -5.0f;

std::vector<std::int64_t> ctcIds(std::string_view text) {
    return testing_support::tinyCtcTokenizer().encode(text);
}

CanaryKeywordBooster tinyBooster(bool insertOnMiss = true, float insertScoreFloor = -3.0f,
                                 float minSimilarity = 0.5f) {
    return CanaryKeywordBooster(CtcKeywordSpotter(testing_support::tinyCtc(), CtcScript::blank),
                                testing_support::tinyCtcTokenizer(), kMinScore, minSimilarity,
                                CanaryKeywordBooster::defaultMaxSimilarity, insertOnMiss, insertScoreFloor);
}

CustomVocabularyContext vocabularyOf(std::initializer_list<const char*> texts) {
    CustomVocabularyContext context;
    for (const char* text : texts)
        context.terms.emplace_back(text);
    return context;
}

// `seconds` of audio in which the terms are spoken from the given frames (0.08 s each), with probability p.
struct Spoken {
    std::string text;
    std::int64_t frame;
    float p = CtcScript::kCertain;
};
std::vector<float> spokenAudio(double seconds, const std::vector<Spoken>& spoken) {
    CtcScript script(static_cast<std::int64_t>(seconds * 16000));
    for (const auto& term : spoken)
        script.columns(term.frame, ctcIds(term.text), term.p);
    return script.samples();
}

TEST(CanaryKeywordBooster, BoostsTheCanaryTranscriptOfAWavByItsCtcEvidence) {
    // One recording carries the recogniser's tokens for "visit st albns today" and the CTC evidence of
    // "St Albans" where those words were said.
    CtcScript evidence(64000);
    evidence.columns(14, ctcIds("St Albans"));
    const auto audio =
        testing_support::canaryScript(evidence.samples(), {{8, 20}, {14, 21}, {20, 22}, {21, 23}, {30, 24}});
    testing_support::TempDir temp;
    {
        platform::audio::WavWriter writer(temp / "visit.wav", 16000, 1,
                                          platform::audio::WavSampleFormat::float32);
        writer.write(audio);
        writer.close();
    }
    CanaryManager recogniser(
        CanaryModels::load(testing_support::onnxTestModel("canary-1b-gen2"), CanaryPrecision::int8),
        std::vector<std::int32_t>(CanaryConfig::promptEnTranscribePnc.begin(),
                                  CanaryConfig::promptEnTranscribePnc.end()));
    const std::string transcript = recogniser.transcribe(temp / "visit.wav");
    ASSERT_EQ(transcript, "visit st albns today");

    const auto samples = AudioConverter(16000.0).resampleAudioFile(temp / "visit.wav");
    const auto result = tinyBooster().boost(transcript, samples, vocabularyOf({"St Albans"}));
    EXPECT_EQ(result.text, "visit St Albans today");
    EXPECT_EQ(result.detected, (std::vector<std::string>{"St Albans"}));
    EXPECT_EQ(result.applied, (std::vector<std::string>{"St Albans"}));
}

TEST(CanaryKeywordBooster, AppliesFoundTermsByReplacementInsertionOrNotAtAll) {
    struct Case {
        std::string name;
        std::string transcript;
        std::vector<Spoken> spoken;
        double seconds;
        bool insertOnMiss;
        std::string text;
        std::vector<std::string> applied;
    };
    const std::vector<Case> cases{
        {"replaced",
         "visit st albns today",
         {{"St Albans", 14}},
         4,
         true,
         "visit St Albans today",
         {"St Albans"}},
        // The period keeps the term out of the text, but the window is as good as the term: inserted.
        {"too similar to replace",
         "visit st. albans today",
         {{"St Albans", 50}},
         10,
         true,
         "visit st. St Albans albans today",
         {"St Albans"}},
        {"too similar, no insertion",
         "visit st. albans today",
         {{"St Albans", 50}},
         10,
         false,
         "visit st. albans today",
         {}},
        {"present in another case",
         "meet at the BLUE HARBOR office",
         {{"Blue Harbor", 10}},
         4,
         true,
         "meet at the BLUE HARBOR office",
         {}},
        {"present as a substring", "two harbors here", {{"harbor", 10}}, 4, true, "two harbors here", {}},
        {"no words to insert into", "", {{"Kubernetes", 10}}, 4, true, "", {}},
        {"inserted at 6 s of 10",
         "one two three four five",
         {{"Kubernetes", 75}},
         10,
         true,
         "one two three Kubernetes four five",
         {"Kubernetes"}},
        {"inserted at the end",
         "one two three four five",
         {{"Kubernetes", 118}},
         10,
         true,
         "one two three four five Kubernetes",
         {"Kubernetes"}},
        {"inserted at the start",
         "one two three four five",
         {{"Kubernetes", 0}},
         10,
         true,
         "Kubernetes one two three four five",
         {"Kubernetes"}},
        {"no insertion when asked not to",
         "one two three four five",
         {{"Kubernetes", 75}},
         10,
         false,
         "one two three four five",
         {}},
    };
    for (const auto& c : cases) {
        CustomVocabularyContext vocabulary;
        for (const auto& term : c.spoken)
            vocabulary.terms.emplace_back(term.text);
        const auto result =
            tinyBooster(c.insertOnMiss).boost(c.transcript, spokenAudio(c.seconds, c.spoken), vocabulary);
        EXPECT_EQ(result.text, c.text) << c.name;
        EXPECT_EQ(result.applied, c.applied) << c.name;
        ASSERT_EQ(result.detected.size(), 1U) << c.name;
        EXPECT_EQ(result.detected[0], c.spoken[0].text) << c.name;
    }
}

TEST(CanaryKeywordBooster, AnInsertionGoesToTheWordAtItsShareOfTheAudio) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double start;
        double duration;
        std::size_t words;
        std::size_t position;
    };
    for (const auto& c : std::vector<Case>{{6.0, 10.0, 5, 3},
                                           {5.0, 10.0, 5, 3},
                                           {4.9, 10.0, 5, 2},
                                           {12.0, 10.0, 5, 5},
                                           {-1.0, 10.0, 5, 0},
                                           {nan, 10.0, 5, 0},
                                           {0.0, 10.0, 5, 0},
                                           {3.0, 10.0, 1, 0},
                                           {6.0, 10.0, 1, 1}})
        EXPECT_EQ(CanaryKeywordBooster::insertionPosition(c.start, c.duration, c.words), c.position)
            << c.start << " of " << c.duration << " s, " << c.words << " words";
}

TEST(CanaryKeywordBooster, AnInsertionNeedsAScoreAtTheFloor) {
    // A certain detection scores about 0; one at probability e^-2 per token about -2.
    const auto heard = spokenAudio(10, {{"Kubernetes", 75, std::exp(-2.0f)}});
    const auto text = "one two three four five";
    EXPECT_EQ(tinyBooster(true, -1.0f).boost(text, heard, vocabularyOf({"Kubernetes"})).text, text);
    EXPECT_EQ(tinyBooster(true, -3.0f).boost(text, heard, vocabularyOf({"Kubernetes"})).text,
              "one two three Kubernetes four five");
}

TEST(CanaryKeywordBooster, TheBestDetectionOfATermDecidesWhereItGoes) {
    const auto text = "one two three four five";
    // Heard weakly at 1.6 s and clearly at 8 s of 10: inserted by the clear one.
    auto result = tinyBooster().boost(
        text, spokenAudio(10, {{"Kubernetes", 20, std::exp(-0.7f)}, {"Kubernetes", 100, std::exp(-0.4f)}}),
        vocabularyOf({"Kubernetes"}));
    EXPECT_EQ(result.text, "one two three four Kubernetes five");
    // Heard equally well twice: the first one counts.
    result = tinyBooster().boost(text, spokenAudio(10, {{"Kubernetes", 20}, {"Kubernetes", 100}}),
                                 vocabularyOf({"Kubernetes"}));
    EXPECT_EQ(result.text, "one Kubernetes two three four five");
}

TEST(CanaryKeywordBooster, TermsThatDifferOnlyInCaseAreOneTerm) {
    const auto result = tinyBooster().boost("a ship in the harbour", spokenAudio(4, {{"harbor", 10}}),
                                            vocabularyOf({"Harbor", "harbor"}));
    EXPECT_EQ(result.detected, (std::vector<std::string>{"Harbor"}));
    EXPECT_EQ(result.applied, (std::vector<std::string>{"Harbor"}));
    EXPECT_EQ(result.text, "a ship in the Harbor");
}

TEST(CanaryKeywordBooster, LongerTermsGoFirstWhateverTheirScores) {
    // "York City" is heard better, but the three-word term is applied first and then holds it.
    const auto result = tinyBooster().boost(
        "in new yolk sity now", spokenAudio(6, {{"New York City", 10, std::exp(-0.5f)}, {"York City", 40}}),
        vocabularyOf({"York City", "New York City"}));
    EXPECT_EQ(result.text, "in New York City now");
    EXPECT_EQ(result.applied, (std::vector<std::string>{"New York City"}));
    EXPECT_EQ(result.detected, (std::vector<std::string>{"New York City", "York City"}));
}

TEST(CanaryKeywordBooster, NothingFoundLeavesTheTranscript) {
    const auto result =
        tinyBooster().boost("visit st albns today", spokenAudio(4, {}), vocabularyOf({"St Albans"}));
    EXPECT_EQ(result.text, "visit st albns today");
    EXPECT_TRUE(result.detected.empty());
    EXPECT_TRUE(result.applied.empty());
    // A detection below the booster's least score does not count.
    const auto weak =
        tinyBooster().boost("visit st albns today", spokenAudio(4, {{"St Albans", 14, std::exp(-9.0f)}}),
                            vocabularyOf({"St Albans"}));
    EXPECT_EQ(weak.text, "visit st albns today");
    EXPECT_TRUE(weak.detected.empty());
}

TEST(CanaryKeywordBooster, NormalizesToLowerCaseWithoutPunctuation) {
    struct Case {
        std::string text;
        std::string normal;
    };
    for (const auto& c : std::vector<Case>{{"St. Albans", "st albans"},
                                           {"\u00BFQu\u00C9?", "qu\u00E9"},
                                           {"rock-'n'-roll", "rocknroll"},
                                           {"a + b = c", "a + b = c"},
                                           {"", ""}})
        EXPECT_EQ(CanaryKeywordBooster::normalize(c.text), c.normal) << c.text;
}

TEST(CanaryKeywordBooster, LoadsTheDefaultCtcModelAndItsTokenizer) {
    testing_support::TempDir temp;
    testing_support::ScopedEnv dataHome("XDG_DATA_HOME", (temp / "data").c_str());
    const auto folder = CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m);
    std::filesystem::create_directories(folder.parent_path());
    std::filesystem::copy(testing_support::tinyCtcFolder("standard"), folder,
                          std::filesystem::copy_options::recursive);
    const auto booster = CanaryKeywordBooster::load(kMinScore, 0.6f, true, -2.0f);
    EXPECT_EQ(booster.maxSimilarity(), 0.97f);
    EXPECT_EQ(booster.minSimilarity(), 0.6f);
    EXPECT_EQ(booster.insertScoreFloor(), -2.0f);
    const auto result = booster.boost("visit st albns today", spokenAudio(4, {{"St Albans", 14}}),
                                      vocabularyOf({"St Albans"}));
    EXPECT_EQ(result.text, "visit St Albans today");
}

} // namespace
} // namespace corvenna
