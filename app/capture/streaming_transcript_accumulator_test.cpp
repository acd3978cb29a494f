#include "app/capture/streaming_transcript_accumulator.h"

#include <gtest/gtest.h>

namespace vellorquin {
namespace {

using platform::Uuid;
using Source = StreamingSpeechSource;

TEST(StreamingTranscriptAccumulator, UpdatesKeepOrderTrimAndFreezeFinalTexts) {
    struct Step {
        int id;
        const char* text;
        bool isFinal;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::pair<std::string, bool>> expected; // text, final
    };
    const Case cases[] = {
        {"empty and blank texts add nothing", {{0, "", false}, {1, "  \n\t", true}}, {}},
        {"partials then a final keep the first position",
         {{0, "hel", false}, {1, "other", false}, {0, "hello", false}, {0, "hello there", true}},
         {{"hello there", true}, {"other", false}}},
        {"a final utterance never changes",
         {{0, "done", true}, {0, "changed", false}, {0, "changed again", true}},
         {{"done", true}}},
        {"texts are stored trimmed", {{0, " Hi there \n", false}}, {{"Hi there", false}}},
        {"a blank update leaves a partial as it was",
         {{0, "kept", false}, {0, "   ", true}},
         {{"kept", false}}},
    };
    for (const auto& c : cases) {
        StreamingTranscriptAccumulator accumulator;
        const Uuid ids[] = {Uuid::random(), Uuid::random()};
        for (const auto& step : c.steps)
            accumulator.update(ids[step.id], Source::microphone, step.text, step.isFinal);
        std::vector<std::pair<std::string, bool>> got;
        for (const auto& utterance : accumulator.utterances)
            got.emplace_back(utterance.text, utterance.isFinal);
        EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_FALSE(accumulator.discardedUtterances) << c.name;
    }
}

TEST(StreamingTranscriptAccumulator, CaptionsKeepABoundedWindowAndDictationKeepsEverything) {
    struct Case {
        const char* name;
        bool retainFullTranscript;
        std::vector<std::size_t> lengths; // one utterance of each length, in order
        std::size_t expectedCount;
        std::size_t expectedFirstLength;
        bool discarded;
    };
    const Case cases[] = {
        {"101 utterances drop the first", false, std::vector<std::size_t>(101, 3), 100, 3, true},
        {"1000 utterances all kept when retained", true, std::vector<std::size_t>(1000, 3), 1000, 3, false},
        {"two of 15000 characters drop the first", false, {15000, 15000}, 1, 15000, true},
        {"one of 25000 characters stays", false, {25000}, 1, 25000, false},
        {"exactly 20000 characters stay", false, {10000, 10000}, 2, 10000, false},
        {"long texts kept when retained", true, {15000, 15000}, 2, 15000, false},
    };
    for (const auto& c : cases) {
        StreamingTranscriptAccumulator accumulator;
        accumulator.retainFullTranscript = c.retainFullTranscript;
        std::size_t index = 0;
        for (const auto length : c.lengths) {
            // Each text starts with a distinct letter so that the survivor can be told apart.
            std::string text(length, 'a');
            text[0] = static_cast<char>('A' + index++ % 26);
            accumulator.update(Uuid::random(), Source::system, text, true);
        }
        ASSERT_EQ(accumulator.utterances.size(), c.expectedCount) << c.name;
        EXPECT_EQ(accumulator.utterances.front().text.size(), c.expectedFirstLength) << c.name;
        EXPECT_EQ(accumulator.discardedUtterances, c.discarded) << c.name;
    }
}

TEST(StreamingTranscriptAccumulator, WindowCountsCharactersNotBytes) {
    StreamingTranscriptAccumulator accumulator;
    std::string accented;
    for (int i = 0; i < 10000; ++i)
        accented += "é"; // two bytes, one character
    accumulator.update(Uuid::random(), Source::microphone, accented, true);
    accumulator.update(Uuid::random(), Source::microphone, accented, true);
    EXPECT_EQ(accumulator.utterances.size(), 2u);
    EXPECT_FALSE(accumulator.discardedUtterances);
}

TEST(StreamingTranscriptAccumulator, RendersOneLinePerUtteranceWithOrWithoutLabels) {
    StreamingTranscriptAccumulator accumulator;
    EXPECT_EQ(accumulator.rendered(true), "");
    accumulator.update(Uuid::random(), Source::microphone, "Hi", false);
    accumulator.update(Uuid::random(), Source::system, "Hello", true);
    EXPECT_EQ(accumulator.rendered(true), "Microphone: Hi\nSystem audio: Hello");
    EXPECT_EQ(accumulator.rendered(false), "Hi\nHello");
}

TEST(StreamingFinalizationState, FirstMatchingRuleDecides) {
    using State = StreamingFinalizationState;
    StreamingTranscriptAccumulator empty;
    StreamingTranscriptAccumulator allFinal;
    allFinal.update(Uuid::random(), Source::microphone, "one", true);
    StreamingTranscriptAccumulator partial = allFinal;
    partial.update(Uuid::random(), Source::microphone, "two", false);
    StreamingTranscriptAccumulator discarded = allFinal;
    discarded.discardedUtterances = true;

    struct Case {
        const char* name;
        const StreamingTranscriptAccumulator& accumulator;
        std::size_t pending;
        bool failed;
        State expected;
    };
    const Case cases[] = {
        {"a failed source outranks open requests", allFinal, 2, true, State::failed},
        {"open requests with nothing yet wait", empty, 1, false, State::waiting},
        {"nothing recognised", empty, 0, false, State::noUtterances},
        {"discarded text is never complete", discarded, 0, false, State::incomplete},
        {"a partial utterance is incomplete", partial, 0, false, State::incomplete},
        {"all final", allFinal, 0, false, State::complete},
    };
    for (const auto& c : cases)
        EXPECT_EQ(evaluate(c.accumulator, c.pending, c.failed), c.expected) << c.name;
}

} // namespace
} // namespace vellorquin
