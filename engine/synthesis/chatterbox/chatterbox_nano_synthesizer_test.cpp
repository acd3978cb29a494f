#include "engine/synthesis/chatterbox/chatterbox_error.h"
#include "engine/synthesis/chatterbox/chatterbox_nano_synthesizer.h"
#include "platform/task.h"
#include "testing/failure_message.h"
#include "testing/tiny_chatterbox.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>

namespace corvenna {
namespace {

using testing_support::cyclingLetters;
using testing_support::failureMessage;
using testing_support::spelledTokens;
using Capacity = ChatterboxNanoOutputCapacity;
using testing_support::tinyChatterboxNanoModels;
using testing_support::tinyChatterboxNanoVoice;

// The tiny Nano tokenizer: lower-case letters 10 + letter, "." 1; the capital the normaliser makes is not in
// the vocabulary and gives nothing. The speech ends with three silence tokens.
std::vector<std::int64_t> echoOf(const std::string& letters) {
    std::vector<std::int64_t> ids;
    for (const char c : letters.substr(1))
        ids.push_back(10 + (c - 'a'));
    ids.push_back(1);
    ids.insert(ids.end(), 3, 4299);
    return ids;
}

ChatterboxNanoSynthesizer withVoice(std::int64_t condRows, std::int64_t prompt,
                                    Capacity capacity = Capacity::standard) {
    auto models = tinyChatterboxNanoModels(capacity);
    models.voice = std::make_shared<const ChatterboxTables::Voice>(tinyChatterboxNanoVoice(condRows, prompt));
    return ChatterboxNanoSynthesizer(models);
}

TEST(ChatterboxNanoSynthesizer, EchoesTheTextAndAppendsSilence) {
    const auto result = ChatterboxNanoSynthesizer(tinyChatterboxNanoModels()).synthesize("abcd", {});
    EXPECT_EQ(spelledTokens(result.samples), echoOf("abcd"));
    EXPECT_EQ(result.speechTokenCount, 7);
    EXPECT_EQ(result.decodeSteps, 5);
    EXPECT_EQ(result.samples.size(), 7U * 960U);
}

TEST(ChatterboxNanoSynthesizer, OneSynthesizerReseedsItsKeptDecoderStateOnEveryCall) {
    const ChatterboxNanoSynthesizer synthesizer(tinyChatterboxNanoModels());
    for (const std::size_t letters : {300U, 4U, 60U}) {
        const auto text = "x" + cyclingLetters(letters);
        EXPECT_EQ(spelledTokens(synthesizer.synthesize(text, {}).samples), echoOf(text)) << letters;
    }
}

TEST(ChatterboxNanoSynthesizer, ExtendedCapacityUsesTheLongerBuckets) {
    const auto result =
        ChatterboxNanoSynthesizer(tinyChatterboxNanoModels(Capacity::extended)).synthesize("abcd", {});
    EXPECT_EQ(spelledTokens(result.samples), echoOf("abcd"));
}

TEST(ChatterboxNanoSynthesizer, ThePrefillWindowBoundsTheText) {
    const auto synthesizer = withVoice(40, 0);
    // 470 letters and "." give 471 ids after the unknown capital: L = 40 + 471 + 1 = 512.
    EXPECT_EQ(spelledTokens(synthesizer.synthesize("x" + cyclingLetters(470), {}).samples),
              echoOf("x" + cyclingLetters(470)));
    EXPECT_EQ(failureMessage([&] { synthesizer.synthesize("x" + cyclingLetters(471), {}); }),
              "Text tokenizes to 472 BPE tokens but the usable budget is 471 (the prefill window minus the "
              "voice's conditioning); split the text");
}

TEST(ChatterboxNanoSynthesizer, AHundredThousandCharactersAreRefusedBeforeAnyModelCall) {
    auto models = tinyChatterboxNanoModels();
    models.prefill = testing_support::tinyChatterboxVariant("prefill_no_logits"); // would fail differently
    EXPECT_NE(failureMessage([&] {
                  ChatterboxNanoSynthesizer(models).synthesize(std::string(100'000, 'a'), {});
              }).find("Text tokenizes to"),
              std::string::npos);
}

TEST(ChatterboxNanoSynthesizer, TheBudgetIsEnforcedWhileGenerating) {
    // A 150-token prompt leaves 347 speech tokens: 346 letters and "." pass, one letter more fails.
    EXPECT_EQ(spelledTokens(withVoice(4, 150).synthesize("x" + cyclingLetters(346), {}).samples).size(),
              350U);
    EXPECT_EQ(failureMessage([&] { withVoice(4, 150).synthesize("x" + cyclingLetters(347), {}); }),
              "Generated 348 speech tokens but the usable budget is 347 \u2248 13.9 s of audio (the flow "
              "bucket minus "
              "the voice's prompt tokens); split the text or load ChatterboxNanoOutputCapacity.extended "
              "(Nano only)");
    EXPECT_EQ(
        spelledTokens(withVoice(4, 150, Capacity::extended).synthesize("x" + cyclingLetters(347), {}).samples)
            .size(),
        351U);
    EXPECT_NE(failureMessage([&] { withVoice(4, 498).synthesize("ab", {}); })
                  .find("Generated 1 speech tokens but the usable "
                        "budget is 0 \u2248 0.0 s"),
              std::string::npos);
}

TEST(ChatterboxNanoSynthesizer, NoTextMeansAStopFirstAndNoSpeech) {
    EXPECT_EQ(failureMessage(
                  [&] { ChatterboxNanoSynthesizer(tinyChatterboxNanoModels()).synthesize("  \t ", {}); }),
              "Chatterbox synthesis failed: no speech tokens generated");
}

TEST(ChatterboxNanoSynthesizer, LogitsWithNothingFiniteAreRefused) {
    auto models = tinyChatterboxNanoModels();
    models.decode = testing_support::tinyChatterboxVariant("nano_decode_nan");
    EXPECT_EQ(failureMessage([&] { ChatterboxNanoSynthesizer(models).synthesize("abc", {}); }),
              "Chatterbox synthesis failed: decode output \"logits\" is not finite");
}

TEST(ChatterboxNanoSynthesizer, OnFlatLogitsTheSeedDrawsTheTokensUntilTheStop) {
    // Logits 0 on tokens 0-3 and on the stop token, -100 elsewhere: each draw is the sampler's alone.
    auto models = tinyChatterboxNanoModels();
    models.prefill = testing_support::tinyChatterboxVariant("nano_prefill_flat");
    models.decode = testing_support::tinyChatterboxVariant("nano_decode_flat");
    const ChatterboxNanoSynthesizer synthesizer(models);
    struct Case {
        std::uint64_t seed;
        std::vector<std::int64_t> tokens; // then the three silence tokens
    };
    const Case cases[] = {{99, {1, 0}}, {5, {1, 3, 1, 0, 0, 1}}};
    for (const auto& c : cases) {
        auto expected = c.tokens;
        expected.insert(expected.end(), 3, 4299);
        const auto result = synthesizer.synthesize("abc", {.seed = c.seed});
        EXPECT_EQ(spelledTokens(result.samples), expected) << c.seed;
        EXPECT_EQ(synthesizer.synthesize("abc", {.seed = c.seed}).samples, result.samples) << c.seed;
    }
}

TEST(ChatterboxNanoSynthesizer, AStopRequestEndsTheCall) {
    std::stop_source source;
    source.request_stop();
    EXPECT_THROW(
        ChatterboxNanoSynthesizer(tinyChatterboxNanoModels()).synthesize("abc", {}, source.get_token()),
        platform::CancellationError);
}

TEST(ChatterboxNanoSynthesizer, PrefillEmbedsAreConditioningTextAndOneStartRow) {
    const auto embeds =
        ChatterboxNanoSynthesizer(tinyChatterboxNanoModels()).prefillEmbeds(std::vector<std::int64_t>{12});
    const auto at = [&](std::int64_t row, std::int64_t column) {
        return embeds[static_cast<std::size_t>(row * 768 + column)];
    };
    EXPECT_EQ(at(3, 4), 1.0F);
    EXPECT_EQ(at(4, 0), 12.0F);
    EXPECT_EQ(at(5, 1), 6561.0F);
    EXPECT_EQ(at(6, 1), 0.0F);
}

} // namespace
} // namespace corvenna
