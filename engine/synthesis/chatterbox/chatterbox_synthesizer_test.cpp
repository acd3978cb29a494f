#include "engine/synthesis/chatterbox/chatterbox_error.h"
#include "engine/synthesis/chatterbox/chatterbox_synthesizer.h"
#include "platform/task.h"
#include "testing/failure_message.h"
#include "testing/tiny_chatterbox.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace corvenna {
namespace {

using testing_support::cyclingLetters;
using testing_support::failureMessage;
using testing_support::spelledTokens;
using testing_support::tinyChatterboxModels;
using testing_support::tinyChatterboxVariant;
using testing_support::tinyChatterboxVoice;
using Options = ChatterboxSynthesizer::Options;

// The ids the tiny tokenizer gives a text of lower-case letters: "[en]" (3), the letters (10 + letter), ".".
std::vector<std::int64_t> echoOf(const std::string& letters) {
    std::vector<std::int64_t> ids{3};
    for (const char c : letters)
        ids.push_back(10 + (c - 'a'));
    ids.push_back(1); // "." is not in the tiny vocabulary
    return ids;
}

TEST(ChatterboxSynthesizer, EchoesShortTextThroughEveryStage) {
    const ChatterboxSynthesizer synthesizer(tinyChatterboxModels());
    const auto result = synthesizer.synthesize("abcde", "EN", {});
    EXPECT_EQ(spelledTokens(result.samples), echoOf("abcde"));
    EXPECT_EQ(result.speechTokenCount, 7);
    EXPECT_EQ(result.decodeSteps, 8); // the stop token included
    EXPECT_EQ(result.samples.size(), 7U * 960U);
    for (std::size_t i = 0; i < 480; ++i)
        ASSERT_EQ(result.samples[i], 0.0F) << i;
    EXPECT_EQ(result.samples[480], 0.0F); // the fade starts at 0
}

TEST(ChatterboxSynthesizer, EmptyTextAsksForTextAndARepeatedTokenForcesTheStop) {
    // "[en]you[SPACE]need…": the echo reaches "ee", and two equal tokens fed in a row force the stop token.
    const auto result = ChatterboxSynthesizer(tinyChatterboxModels()).synthesize("", "en", {});
    EXPECT_EQ(spelledTokens(result.samples), (std::vector<std::int64_t>{3, 34, 24, 30, 2, 23, 14, 14}));
    EXPECT_EQ(result.decodeSteps, 9);
}

TEST(ChatterboxSynthesizer, EchoesTwoHundredIdsAndAPromptVoice) {
    for (const std::int64_t prompt : {0, 150}) {
        auto models = tinyChatterboxModels();
        models.voice = std::make_shared<const ChatterboxTables::Voice>(tinyChatterboxVoice(4, prompt));
        const auto text = cyclingLetters(200);
        const auto result = ChatterboxSynthesizer(models).synthesize(text, "en", {});
        EXPECT_EQ(spelledTokens(result.samples), echoOf(text)) << prompt;
        EXPECT_EQ(result.speechTokenCount, 202);
    }
}

TEST(ChatterboxSynthesizer, TheTextBudgetIsThePrefillWindowMinusTheConditioning) {
    auto models = tinyChatterboxModels();
    models.voice = std::make_shared<const ChatterboxTables::Voice>(tinyChatterboxVoice(34, 0));
    const ChatterboxSynthesizer synthesizer(models);
    // 217 letters, the tag and "." make 219 ids; with the start and stop tokens N = 221.
    EXPECT_EQ(failureMessage([&] { synthesizer.synthesize(cyclingLetters(217), "en", {}); }),
              "Text tokenizes to 221 BPE tokens but the usable budget is 220 (the prefill window minus the "
              "voice's conditioning); split the text");
    EXPECT_EQ(spelledTokens(synthesizer.synthesize(cyclingLetters(216), "en", {}).samples),
              echoOf(cyclingLetters(216)));
}

TEST(ChatterboxSynthesizer, AHundredThousandCharactersAreRefusedBeforeAnyModelCall) {
    auto models = tinyChatterboxModels();
    models.prefill = tinyChatterboxVariant("prefill_no_logits"); // would fail differently if called
    const std::string text(100'000, 'a');
    EXPECT_NE(failureMessage([&] {
                  ChatterboxSynthesizer(models).synthesize(text, "en", {});
              }).find("Text tokenizes to"),
              std::string::npos);
}

TEST(ChatterboxSynthesizer, TheFlowBucketLimitsPromptAndSpeech) {
    auto models = tinyChatterboxModels();
    models.voice = std::make_shared<const ChatterboxTables::Voice>(tinyChatterboxVoice(4, 300));
    const ChatterboxSynthesizer synthesizer(models);
    // 198 letters echo as 200 speech tokens: 300 + 200 fit; one more letter does not.
    EXPECT_EQ(spelledTokens(synthesizer.synthesize(cyclingLetters(198), "en", {}).samples).size(), 200U);
    EXPECT_EQ(failureMessage([&] { synthesizer.synthesize(cyclingLetters(199), "en", {}); }),
              "Generated 201 speech tokens but the usable budget is 200 \u2248 8.0 s of audio (the flow "
              "bucket minus "
              "the voice's prompt tokens); split the text or load ChatterboxNanoOutputCapacity.extended "
              "(Nano only)");
}

TEST(ChatterboxSynthesizer, LanguagesAreCheckedLowerCasedBeforeAnything) {
    auto models = tinyChatterboxModels();
    models.prefill = tinyChatterboxVariant("prefill_no_logits");
    EXPECT_EQ(failureMessage([&] { ChatterboxSynthesizer(models).synthesize("hi", "ZH", {}); }).substr(0, 38),
              "Chatterbox language 'zh' is not suppor");
}

TEST(ChatterboxSynthesizer, BrokenModelsFailWithTheirOwnMessages) {
    struct Case {
        const char* variant;
        std::function<void(ChatterboxModels&)> install;
        std::string message;
    };
    const Case cases[] = {
        {"stop first",
         [](auto& m) {
             m.prefill = tinyChatterboxVariant("prefill_stop_first");
             m.decode = tinyChatterboxVariant("decode_no_logits"); // a decode call would fail differently
         },
         "no speech tokens generated"},
        {"prefill without logits", [](auto& m) { m.prefill = tinyChatterboxVariant("prefill_no_logits"); },
         "prefill outputs missing"},
        {"decode without logits", [](auto& m) { m.decode = tinyChatterboxVariant("decode_no_logits"); },
         "decode outputs missing"},
        {"NaN prefill logits", [](auto& m) { m.prefill = tinyChatterboxVariant("prefill_nan"); },
         "prefill output \"logits\" is not finite"},
        {"NaN decode logits", [](auto& m) { m.decode = tinyChatterboxVariant("decode_nan"); },
         "decode output \"logits\" is not finite"},
        {"NaN mel", [](auto& m) { m.flow = tinyChatterboxVariant("flow_nan"); },
         "flow output \"mel\" is not finite"},
        {"vocoder in place of the flow", [](auto& m) { m.flow = m.vocoder; }, "flow output missing"},
    };
    for (const auto& c : cases) {
        auto models = tinyChatterboxModels();
        c.install(models);
        try {
            // A text of five ids: the monitor never holds the stop token back for so short a text.
            ChatterboxSynthesizer(models).synthesize("a", "en", {});
            ADD_FAILURE() << c.variant;
        } catch (const ChatterboxError& error) {
            EXPECT_EQ(std::string(error.what()), "Chatterbox synthesis failed: " + c.message) << c.variant;
        } catch (const std::exception& error) {
            // A model given inputs it does not take fails in the runtime instead.
            EXPECT_STREQ(c.variant, "vocoder in place of the flow") << error.what();
        }
    }
}

TEST(ChatterboxSynthesizer, OneSynthesizerReseedsItsKeptDecoderStateOnEveryCall) {
    // A long text leaves its marks in the kept caches; a shorter one after it, and one after a call that
    // failed once its decoding was done, must read only their own prefill's.
    auto models = tinyChatterboxModels();
    models.voice = std::make_shared<const ChatterboxTables::Voice>(tinyChatterboxVoice(4, 300));
    const ChatterboxSynthesizer synthesizer(models);
    for (const std::size_t letters : {150U, 5U, 40U}) {
        const auto text = cyclingLetters(letters);
        EXPECT_EQ(spelledTokens(synthesizer.synthesize(text, "en", {}).samples), echoOf(text)) << letters;
    }
    EXPECT_THROW(synthesizer.synthesize(cyclingLetters(199), "en", {}), ChatterboxError);
    EXPECT_EQ(spelledTokens(synthesizer.synthesize("abc", "en", {}).samples), echoOf("abc"));
}

TEST(ChatterboxSynthesizer, CallsAtTheSameTimeOnOneSynthesizerEachGetTheirAudio) {
    const ChatterboxSynthesizer synthesizer(tinyChatterboxModels());
    std::vector<std::vector<std::int64_t>> spelled(4);
    // A call that throws on a caller's thread is reported here: escaping the thread would end the program.
    std::vector<std::string> failures(spelled.size());
    {
        std::vector<std::jthread> callers;
        for (std::size_t c = 0; c < spelled.size(); ++c) {
            callers.emplace_back([&, c] {
                failures[c] = failureMessage([&] {
                    for (int round = 0; round < 3; ++round)
                        spelled[c] = spelledTokens(
                            synthesizer.synthesize(cyclingLetters(10 + 7 * c), "en", {}).samples);
                });
            });
        }
    }
    for (std::size_t c = 0; c < spelled.size(); ++c) {
        EXPECT_EQ(failures[c], "") << c;
        EXPECT_EQ(spelled[c], echoOf(cyclingLetters(10 + 7 * c))) << c;
    }
}

TEST(ChatterboxSynthesizer, OnFlatLogitsTheSeedDrawsTheTokensUntilARepeatForcesTheStop) {
    // Logits 0 on tokens 0-3 and -100 elsewhere in both rows: each draw is the sampler's alone (uniform over
    // 0-3, the penalty leaves a logit of 0 as it is), and two equal tokens fed in a row force the stop token.
    auto models = tinyChatterboxModels();
    models.prefill = tinyChatterboxVariant("prefill_flat");
    models.decode = tinyChatterboxVariant("decode_flat");
    const ChatterboxSynthesizer synthesizer(models);
    struct Case {
        std::uint64_t seed;
        std::vector<std::int64_t> tokens;
    };
    const Case cases[] = {{42, {2, 0, 1, 1}}, {7, {1, 0, 3, 2, 1, 0, 1, 1}}};
    for (const auto& c : cases) {
        const auto result = synthesizer.synthesize("a", "en", {.seed = c.seed});
        EXPECT_EQ(spelledTokens(result.samples), c.tokens) << c.seed;
        EXPECT_EQ(result.speechTokenCount, static_cast<std::int64_t>(c.tokens.size())) << c.seed;
        EXPECT_EQ(result.decodeSteps, static_cast<std::int64_t>(c.tokens.size()) + 1) << c.seed;
        EXPECT_EQ(synthesizer.synthesize("a", "en", {.seed = c.seed}).samples, result.samples) << c.seed;
    }
}

TEST(ChatterboxSynthesizer, AttentionHeldAtTheEndOfTheTextForcesTheStopThroughTheLongTail) {
    // 16 letters make S = 20 text positions. The attention reaches position 17 at the 18th draw (the text is
    // complete), then 18 and 19, and stays at 19: the tail at S - 1 sums 1 a draw from the 20th and reaches 5
    // at the 24th, which is forced to the stop token. The tokens (the tag, then 11 and 10 by turns) never
    // repeat and the logits never favour the stop token, so nothing else ends the loop.
    auto models = tinyChatterboxModels();
    models.decode = tinyChatterboxVariant("decode_held");
    const auto result = ChatterboxSynthesizer(models).synthesize(cyclingLetters(16), "en", {});
    std::vector<std::int64_t> expected{3};
    for (std::int64_t draw = 2; draw <= 23; ++draw)
        expected.push_back(draw % 2 == 0 ? 11 : 10);
    EXPECT_EQ(spelledTokens(result.samples), expected);
    EXPECT_EQ(result.decodeSteps, 24);
}

TEST(ChatterboxSynthesizer, AStopRequestEndsTheCall) {
    std::stop_source source;
    source.request_stop();
    EXPECT_THROW(
        ChatterboxSynthesizer(tinyChatterboxModels()).synthesize("abc", "en", {}, source.get_token()),
        platform::CancellationError);
}

TEST(ChatterboxSynthesizer, PrefillEmbedsHoldConditioningTextAndTwoStartRows) {
    const auto models = tinyChatterboxModels();
    const std::vector<std::int64_t> ids{255, 12, 0};
    const auto embeds = ChatterboxSynthesizer(models).prefillEmbeds(ids);
    const auto at = [&](std::int64_t batch, std::int64_t row, std::int64_t column) {
        return embeds[static_cast<std::size_t>((batch * 256 + row) * 1024 + column)];
    };
    for (std::int64_t batch = 0; batch < 2; ++batch) {
        EXPECT_EQ(at(batch, 3, 4), 1.0F);                      // conditioning
        EXPECT_EQ(at(batch, 5, 2), 1.0F);                      // text position 1
        EXPECT_EQ(at(batch, 5, 0), batch == 0 ? 12.0F : 0.0F); // text row only when conditioned
        EXPECT_EQ(at(batch, 7, 1), 6560.0F); // start of speech (6561 rounded in the Float16 table), twice
        EXPECT_EQ(at(batch, 8, 1), 6560.0F);
        EXPECT_EQ(at(batch, 9, 1), 0.0F); // then zeros
    }
}

} // namespace
} // namespace corvenna
