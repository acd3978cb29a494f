#include "app/transcription/transcript_merger.h"

#include <gtest/gtest.h>
#include <string>

namespace vellorquin {
namespace {

// "w1 w2 ... wn" from `first` on.
std::string numberedWords(int first, int last) {
    std::string out;
    for (int i = first; i <= last; ++i)
        out += (out.empty() ? "w" : " w") + std::to_string(i);
    return out;
}

TEST(TranscriptMergerOverlap, CountsTheLongestRepeatedRunIgnoringCaseAndEdgePunctuation) {
    struct Case {
        std::string previous, next;
        int expected;
    } cases[] = {
        {"We will meet again. See you tomorrow.", "See you tomorrow, and then", 3},
        {"a b c d", "c d e", 2},
        {"the end", "end of story", 0}, // a single repeated word is no overlap
        {"", "a b", 0},
        {"a b", "", 0},
        {"a", "a", 0},
        {"x y x y", "x y x y z", 4}, // the longest run wins
        {"and \"Quoted\" — words", "«quoted» — WORDS follow",
         3}, // a lone dash is an empty word that still counts
        {"ÉCOLE Ça va", "école ça va bien", 3},
        {"one  two\n\tthree", "two three four", 2},
        {"a b c", "a b c", 3},
        {"a b c", "b c", 2},
        {"a b c", "x b c", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TranscriptMerger::overlapWordCount(c.previous, c.next), c.expected)
            << "\"" << c.previous << "\" / \"" << c.next << "\"";
    }
}

TEST(TranscriptMergerOverlap, ComparesRunsOfAtMostThirtyTwoWords) {
    EXPECT_EQ(TranscriptMerger::overlapWordCount(numberedWords(1, 32), numberedWords(1, 40)), 32);
    EXPECT_EQ(TranscriptMerger::overlapWordCount("x " + numberedWords(1, 32), numberedWords(1, 32) + " y"),
              32);
    // A run of 40 is never compared whole, and no shorter run lines up with the start of `next`.
    EXPECT_EQ(TranscriptMerger::overlapWordCount("x " + numberedWords(1, 40), numberedWords(1, 40) + " y"),
              0);
}

using Chunks = std::vector<std::pair<AudioChunkRange, TranscriptionResult>>;

TEST(TranscriptMerger, DropsRepeatedWordsAndMovesSegmentsOntoTheRecordingsTimeLine) {
    const Chunks chunks{
        {{0, 600}, {"a b c d", {{1, 2, "a b", {}}, {596, 599.5, "c d", {}}}}},
        {{598, 900}, {"c d e", {{0, 1.5, "c d", {}}, {1.5, 2, "e", {}}}}},
    };
    const auto merged = TranscriptMerger::merge(chunks);
    EXPECT_EQ(merged.text, "a b c d e");
    const std::vector<TranscriptionSegment> expected{
        {1, 2, "a b", {}}, {596, 599.5, "c d", {}}, {599.5, 600, "e", {}}};
    EXPECT_EQ(merged.segments, expected);
}

TEST(TranscriptMerger, TrimsRepeatedWordsAcrossSegmentsWithoutCarryingTheBudgetOn) {
    const Chunks chunks{
        {{0, 600}, {"one two three four five", {}}},
        {{598, 1198}, {"three four five six", {{0, 0.5, "three", {}}, {0.5, 1, "four five six", {}}}}},
        // Its segments hold fewer words than the repeat, so all of them go; nothing is taken from the next.
        {{1196, 1796}, {"five six seven", {{0.2, 0.4, "six", {}}}}},
        {{1796, 1800}, {"eight nine", {{0, 1, "eight", {}}}}},
    };
    const auto merged = TranscriptMerger::merge(chunks);
    EXPECT_EQ(merged.text, "one two three four five six seven eight nine");
    const std::vector<TranscriptionSegment> expected{{598.5, 599, "six", {}}, {1796, 1797, "eight", {}}};
    EXPECT_EQ(merged.segments, expected);
}

TEST(TranscriptMerger, RespacesTextsAndSkipsEmptyChunks) {
    const Chunks chunks{
        {{0, 10}, {"  Hello \n there  ", {{0, 1, "  Hello \n there  ", {}}}}},
        {{10, 20}, {"", {}}},
        {{20, 30}, {"\t", {{0, 1, " ", {}}}}},
        {{30, 40}, {"General  Kenobi", {}}},
    };
    const auto merged = TranscriptMerger::merge(chunks);
    EXPECT_EQ(merged.text, "Hello there General Kenobi");
    EXPECT_EQ(merged.segments, (std::vector<TranscriptionSegment>{{0, 1, "Hello there", {}}}));
}

TEST(TranscriptMerger, ChecksOverlapOnlyWhenAChunkStartsBeforeTheCoveredTime) {
    // Back-to-back chunks keep repeated words: the speaker said them twice.
    const Chunks backToBack{{{0, 600}, {"we said it twice", {}}}, {{600, 900}, {"said it twice again", {}}}};
    EXPECT_EQ(TranscriptMerger::merge(backToBack).text, "we said it twice said it twice again");

    // Coverage is the largest end so far, so a chunk inside an earlier one still counts as overlapping.
    const Chunks nestedRepeat{
        {{0, 600}, {"a b c", {}}}, {{100, 200}, {"x y", {}}}, {{300, 700}, {"x y d", {}}}};
    EXPECT_EQ(TranscriptMerger::merge(nestedRepeat).text, "a b c x y d");
}

TEST(TranscriptMerger, LabelsSpeakersByClipOnlyWhenThereAreSeveralChunks) {
    const Chunks three{
        {{0, 600}, {"hello there", {{0, 1, "hello there", "A"}}}},
        {{598, 1198}, {"general kenobi", {{0, 1, "general kenobi", "A"}, {1, 2, "", {}}}}},
        {{1196, 1300}, {"you are bold", {{0, 1, "you are", {}}, {1, 2, "bold", "A"}}}},
    };
    const auto merged = TranscriptMerger::merge(three);
    const std::vector<TranscriptionSegment> expected{{0, 1, "hello there", "Clip 1 · A"},
                                                     {598, 599, "general kenobi", "Clip 2 · A"},
                                                     {1196, 1197, "you are", {}},
                                                     {1197, 1198, "bold", "Clip 3 · A"}};
    EXPECT_EQ(merged.segments, expected);

    const Chunks one{{{0, 30}, {"hello", {{0, 1, "hello", "A"}}}}};
    EXPECT_EQ(TranscriptMerger::merge(one).segments,
              (std::vector<TranscriptionSegment>{{0, 1, "hello", "A"}}));
}

TEST(TranscriptMerger, SortsSegmentsByStartThenEndKeepingMergeOrderForTies) {
    const Chunks chunks{
        {{0, 600}, {"first second third", {{5, 9, "first", {}}, {5, 6, "second", {}}, {2, 3, "third", {}}}}},
        {{598, 900}, {"fourth fifth", {{0, 1, "fourth", {}}, {-593, -592, "fifth", {}}}}},
    };
    const auto merged = TranscriptMerger::merge(chunks);
    const std::vector<TranscriptionSegment> expected{{2, 3, "third", {}},
                                                     {5, 6, "second", {}},
                                                     {5, 6, "fifth", {}},
                                                     {5, 9, "first", {}},
                                                     {598, 599, "fourth", {}}};
    EXPECT_EQ(merged.segments, expected);
}

TEST(TranscriptMerger, NoChunksGiveAnEmptyResult) {
    EXPECT_EQ(TranscriptMerger::merge({}), TranscriptionResult{});
}

} // namespace
} // namespace vellorquin
