#include "engine/synthesis/neutts/neu_tts_prompt.h"
#include "engine/synthesis/neutts/neu_tts_synthesizer.h"
#include "platform/task.h"
#include "testing/failure_message.h"
#include "testing/tiny_neu_tts_set.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <random>

namespace corvenna {
namespace {

namespace fs = std::filesystem;
namespace neural = platform::neural;
namespace tiny = testing_support::neu_tts;
using testing_support::failureMessage;
using Error = NeuTtsSynthesizer::SynthesisError;

TEST(NeuTtsSampleTopK, KeepsTheKBestInTheOrderTheyEntered) {
    const std::vector<float> logits{1, 3, 2, 3, 0};
    // Slots end as (3, id 3) then (3, id 1): equal weights, so the draw picks the slot.
    SplitMix64 three(3); // first draw 0.1135
    EXPECT_EQ(NeuTtsSynthesizer::sampleTopK(logits, 2, 1.0f, std::nullopt, three), 3);
    SplitMix64 zero(0); // first draw 0.8833
    EXPECT_EQ(NeuTtsSynthesizer::sampleTopK(logits, 2, 1.0f, std::nullopt, zero), 1);
    SplitMix64 any(7);
    EXPECT_EQ(NeuTtsSynthesizer::sampleTopK(logits, 1, 1.0f, std::nullopt, any), 1); // lowest id of the best
    EXPECT_EQ(NeuTtsSynthesizer::sampleTopK(logits, 0, 1.0f, std::nullopt, any), 1); // k below 1 counts as 1
    EXPECT_EQ(NeuTtsSynthesizer::sampleTopK(logits, 1, 1.0f, 1, any), 3);            // the excluded id never
    // A temperature of 0 behaves like 1e-6.
    for (std::uint64_t seed = 0; seed < 20; ++seed) {
        SplitMix64 cold(seed), coldest(seed);
        EXPECT_EQ(NeuTtsSynthesizer::sampleTopK(logits, 3, 0.0f, std::nullopt, cold),
                  NeuTtsSynthesizer::sampleTopK(logits, 3, 1e-6f, std::nullopt, coldest));
    }
}

TEST(NeuTtsSampleTopK, OneDrawPerToken) {
    SplitMix64 generator(0), reference(0);
    NeuTtsSynthesizer::sampleTopK(std::vector<float>{1, 2}, 2, 1.0f, std::nullopt, generator);
    reference.next();
    EXPECT_EQ(generator.state(), reference.state());
}

TEST(NeuTtsSampleTopK, AStepWithoutAFiniteScoreFails) {
    SplitMix64 rng(1);
    const float inf = std::numeric_limits<float>::infinity();
    for (const std::vector<float>& logits :
         {std::vector<float>{}, std::vector<float>{NAN, NAN}, std::vector<float>{-inf, -inf}}) {
        EXPECT_EQ(failureMessage([&] { NeuTtsSynthesizer::sampleTopK(logits, 3, 1.0f, std::nullopt, rng); }),
                  "Model output 'logits' missing or has unexpected type");
    }
    // Fewer finite scores than slots: an unfilled slot is never returned.
    for (std::uint64_t seed = 0; seed < 50; ++seed) {
        SplitMix64 draws(seed);
        EXPECT_EQ(
            NeuTtsSynthesizer::sampleTopK(std::vector<float>{-inf, 5, NAN}, 4, 1.0f, std::nullopt, draws), 1);
    }
}

// The k best kept by looking at every score in turn, as sampleTopK's passes over blocks must keep them.
std::pair<std::vector<float>, std::vector<std::int64_t>> keptOneByOne(const std::vector<float>& logits, int k,
                                                                      std::optional<std::int64_t> excluding) {
    const auto slots = static_cast<std::size_t>(std::max(k, 1));
    std::vector<float> scores(slots, -std::numeric_limits<float>::infinity());
    std::vector<std::int64_t> tokens(slots, -1);
    std::size_t smallest = 0;
    for (std::size_t t = 0; t < logits.size(); ++t) {
        if ((excluding && static_cast<std::int64_t>(t) == *excluding) || !(logits[t] > scores[smallest]))
            continue;
        scores[smallest] = logits[t];
        tokens[smallest] = static_cast<std::int64_t>(t);
        smallest = static_cast<std::size_t>(std::min_element(scores.begin(), scores.end()) - scores.begin());
    }
    return {scores, tokens};
}

TEST(NeuTtsSampleTopK, DrawsAsTheOneByOneLoopOnRandomScores) {
    // Lengths beside whole blocks, scores with ties (a coarse grid), NaN and infinities, rising runs that
    // refill the slots late, and the excluded id among the best.
    std::mt19937 random(5);
    for (int round = 0; round < 300; ++round) {
        const std::size_t length = 1 + random() % 400;
        std::vector<float> logits(length);
        for (std::size_t i = 0; i < length; ++i) {
            switch (random() % 8) {
            case 0:
                logits[i] = NAN;
                break;
            case 1:
                logits[i] = -std::numeric_limits<float>::infinity();
                break;
            case 2:
                logits[i] = static_cast<float>(i) * 0.01f;
                break;
            default:
                logits[i] = static_cast<float>(random() % 16) * 0.5f;
            }
        }
        const int k = static_cast<int>(random() % 60);
        const std::optional<std::int64_t> excluding =
            round % 2 ? std::optional<std::int64_t>(random() % length) : std::nullopt;
        const auto [scores, tokens] = keptOneByOne(logits, k, excluding);
        if (tokens[0] < 0)
            continue;
        // The draw over the kept slots, the same arithmetic as the engine's.
        const float m = *std::max_element(scores.begin(), scores.end());
        std::vector<float> weights;
        float total = 0;
        for (const float score : scores)
            total += weights.emplace_back(std::exp(score - m));
        SplitMix64 rng(static_cast<std::uint64_t>(round)), same(static_cast<std::uint64_t>(round));
        float u = static_cast<float>(same.uniform());
        std::int64_t expected = tokens[0], lastFilled = tokens[0];
        bool drawn = false;
        for (std::size_t s = 0; s < scores.size() && !drawn; ++s) {
            if (tokens[s] >= 0)
                lastFilled = tokens[s];
            u -= weights[s] / total;
            if (!(u > 0) && tokens[s] >= 0) {
                expected = tokens[s];
                drawn = true;
            }
        }
        if (!drawn)
            expected = lastFilled;
        EXPECT_EQ(NeuTtsSynthesizer::sampleTopK(logits, k, 1.0f, excluding, rng), expected)
            << "round " << round << ", length " << length << ", k " << k;
    }
}

TEST(NeuTtsFloatView, ReadsFloat32InPlaceAndWidensHalves) {
    const auto wide = neural::MultiArray::make({3}, neural::ElementType::Float32);
    wide->setValue(2, 1.5);
    std::vector<float> widened;
    const auto view = NeuTtsSynthesizer::floatView(*wide, widened);
    EXPECT_EQ(view.data(), wide->data<float>());
    EXPECT_EQ(std::vector<float>(view.begin(), view.end()), (std::vector<float>{0, 0, 1.5f}));
    const auto half = neural::MultiArray::make({19}, neural::ElementType::Float16);
    for (int i = 0; i < 19; ++i)
        half->setValue(i, 0.25 * i - 2);
    const auto halves = NeuTtsSynthesizer::floatView(*half, widened);
    EXPECT_EQ(std::vector<float>(halves.begin(), halves.end()), NeuTtsSynthesizer::floatBuffer(*half));
    const auto other = neural::MultiArray::make({2}, neural::ElementType::Int32);
    EXPECT_EQ(failureMessage([&] { NeuTtsSynthesizer::floatView(*other, widened); }),
              "Model output 'unexpected dataType 131104' missing or has unexpected type");
}

TEST(NeuTtsFloatBuffer, WidensHalvesAndRefusesOtherTypes) {
    const auto half = neural::MultiArray::make({2}, neural::ElementType::Float16);
    half->setValue(1, 2.5);
    EXPECT_EQ(NeuTtsSynthesizer::floatBuffer(*half), (std::vector<float>{0, 2.5f}));
    const auto wide = neural::MultiArray::make({2}, neural::ElementType::Float64);
    EXPECT_EQ(failureMessage([&] { NeuTtsSynthesizer::floatBuffer(*wide); }),
              "Model output 'unexpected dataType 65600' missing or has unexpected type");
}

TEST(NeuTtsSynthesisError, Messages) {
    EXPECT_STREQ(Error::missingOutput("logits_last/kv_k/kv_v").what(),
                 "Model output 'logits_last/kv_k/kv_v' missing or has unexpected type");
    EXPECT_STREQ(Error::noSpeechGenerated().what(), "The language model produced no speech tokens");
    EXPECT_STREQ(Error::nonFiniteOutput("audio").what(),
                 "Model output 'audio' holds values that are not finite");
}

// One repository per decode model, shared by the suite (a synthesis moves some 350 MB).
class NeuTtsSynthesizerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { folder_ = std::make_unique<testing_support::TempDir>(); }
    static void TearDownTestSuite() {
        sets_.clear();
        folder_.reset();
    }
    static const NeuTtsModels& models(const std::string& decode, const std::string& prefill = "fp32") {
        const std::string key = decode + "-" + prefill;
        if (!sets_.contains(key)) {
            const fs::path root = folder_->path() / key;
            tiny::writeRepository(root / "neutts", decode, prefill);
            sets_.emplace(key, NeuTtsModels::load(root));
        }
        return sets_.at(key);
    }
    static NeuTtsSynthesizer::Result speak(const std::string& decode, std::string_view text,
                                           std::string_view speaker, std::string_view emotion = "neutral",
                                           std::uint64_t seed = 1, const std::string& prefill = "fp32") {
        return NeuTtsSynthesizer(models(decode, prefill)).synthesize(text, speaker, emotion, 1.0f, 50, seed);
    }

    static inline std::unique_ptr<testing_support::TempDir> folder_;
    static inline std::map<std::string, NeuTtsModels> sets_;
};

TEST_F(NeuTtsSynthesizerTest, TheEndTokenComesOnlyAfterFiftyTokens) {
    // "hello world" and emily's one code: a prompt of 6 ids ending at code 5, so codes 6, 7, ... follow.
    const auto early = speak("n20", "world", "emily");
    EXPECT_EQ(early.generatedTokenCount, 51);
    EXPECT_EQ(early.codeCount, 50);
    ASSERT_EQ(early.samples.size(), 50u * 480);
    for (std::size_t i = 0; i < 50; ++i)
        ASSERT_EQ(early.samples[i * 480], static_cast<float>(6 + i) / 65536.0f) << i;
    const auto later = speak("n100", "world", "emily", "neutral", 1, "fp16");
    EXPECT_EQ(later.generatedTokenCount, 101);
    EXPECT_EQ(later.codeCount, 100);
    EXPECT_GT(later.prefillSeconds, 0);
    EXPECT_GT(later.decodeSeconds, 0);
    EXPECT_GT(later.codecSeconds, 0);
}

TEST_F(NeuTtsSynthesizerTest, WithoutAnEndTheContextLimitStopsAndTheCodecTakes2000Codes) {
    // nora: a 768-id prompt leaves 2047 - 768 tokens.
    const auto full = speak("never", "", "nora", "angry");
    EXPECT_EQ(full.generatedTokenCount, 1279);
    EXPECT_EQ(full.codeCount, 1279);
    // felix with an emotion and no text: a 5-id prompt, 2042 codes, of which the codec hears 2000.
    const auto longest = speak("never", "", "felix", "angry");
    EXPECT_EQ(longest.generatedTokenCount, 2042);
    EXPECT_EQ(longest.codeCount, 2042);
    EXPECT_EQ(longest.samples.size(), 2000u * 480);
}

TEST_F(NeuTtsSynthesizerTest, TextTokensAfterTheSpeechBlockAreNoCodes) {
    // arthur ends at code 65530: codes 65531 to 65535, then ids past the speech block.
    const auto result = speak("n20", "", "arthur", "sad");
    EXPECT_EQ(result.generatedTokenCount, 51);
    EXPECT_EQ(result.codeCount, 5);
    EXPECT_EQ(result.samples.size(), 5u * 480);
    EXPECT_EQ(result.samples.back(), 65535.0f / 65536.0f);
}

TEST_F(NeuTtsSynthesizerTest, TheSameSeedGivesTheSameAudioAndTheCoinFollowsTheSeed) {
    const auto first = speak("coin", "world", "emily", "neutral", 11);
    EXPECT_EQ(speak("coin", "world", "emily", "neutral", 11).samples, first.samples);
    bool differs = false;
    for (std::uint64_t seed = 12; seed < 16 && !differs; ++seed)
        differs = speak("coin", "world", "emily", "neutral", seed).samples != first.samples;
    EXPECT_TRUE(differs);
}

TEST_F(NeuTtsSynthesizerTest, RefusesUnknownSpeakersAndEmotionsAndBrokenReferences) {
    EXPECT_EQ(failureMessage([] { speak("n20", "hi", "bob"); }),
              "Unknown speaker 'bob'. Available: emily, arthur, nora, felix");
    EXPECT_EQ(
        failureMessage([] { speak("n20", "hi", "emily", "Neutral"); }),
        "Unknown emotion 'Neutral'. Available: angry, disgusted, fearful, happy, neutral, sad, surprised");
    EXPECT_TRUE(
        failureMessage([] { speak("n20", std::string(800, 'x'), "emily"); }).starts_with("Prompt is "));
    const NeuTtsModels& loaded = models("n20");
    testing_support::writeFile(loaded.repoDir / "samples" / "felix.json", "{rubbish");
    EXPECT_THROW(speak("n20", "hi", "felix"), platform::JsonDecodeError);
    testing_support::writeFile(loaded.repoDir / "samples" / "felix.json", tiny::speakerReferences()["felix"]);
}

TEST_F(NeuTtsSynthesizerTest, AStopEndsTheDecodeLoop) {
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(
        NeuTtsSynthesizer(models("n20")).synthesize("world", "emily", "neutral", 1, 50, 1, stop.get_token()),
        platform::CancellationError);
}

} // namespace
} // namespace corvenna
