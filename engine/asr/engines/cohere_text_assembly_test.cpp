#include "engine/asr/engines/cohere_pipeline.h"

#include <gtest/gtest.h>
#include <vector>

namespace corvenna {
namespace {

constexpr float kBlocked = -1e9f;

TEST(CohereRepetitionPenalty, ScalesScoresOfSeenIdsOnce) {
    struct Case {
        const char* name;
        std::vector<float> scores;
        std::vector<int> history;
        float penalty;
        std::vector<float> want;
    };
    const Case cases[] = {
        {"positive divided, negative multiplied, zero kept", {3, -2, 0, 5}, {0, 1, 2}, 1.5f, {2, -3, 0, 5}},
        {"an id seen three times is penalised once", {3, 4}, {0, 0, 0}, 1.5f, {2, 4}},
        {"penalty 1 changes nothing", {3, -2}, {0, 1}, 1.0f, {3, -2}},
        {"empty history changes nothing", {3, -2}, {}, 1.5f, {3, -2}},
        {"ids outside the scores are ignored", {3, -2}, {-1, 2, 7}, 1.5f, {3, -2}},
        {"a penalty below 1 raises scores", {3, -2}, {0, 1}, 0.5f, {6, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> scores = c.scores;
        CoherePipeline::applyRepetitionPenalty(scores, c.history, c.penalty);
        EXPECT_EQ(scores, c.want);
    }
}

TEST(CohereNoRepeatNgram, BansIdsThatWouldRepeatAnNgram) {
    struct Case {
        const char* name;
        std::vector<int> history;
        int n;
        std::vector<int> banned;
    };
    const Case cases[] = {
        {"trigram prefix 4 7 bans 4 only", {4, 7, 4, 7}, 3, {4}},
        {"bigram with one id bans nothing", {5}, 2, {}},
        {"bigram 5 5 bans 5", {5, 5}, 2, {5}},
        {"bigram bans every follower of the last id", {1, 2, 1, 3, 1}, 2, {2, 3}},
        {"unigram bans the whole history", {1, 6, 2}, 1, {1, 2, 6}},
        {"n 0 changes nothing", {1, 1}, 0, {}},
        {"negative n changes nothing", {1, 1}, -3, {}},
        {"history shorter than n - 1", {1}, 3, {}},
        {"history of exactly n - 1", {1, 1}, 3, {}},
        {"ids outside the scores are ignored", {9, 8, 9, 8, 9}, 2, {}},
        {"empty history", {}, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> scores(8, 1.0f);
        CoherePipeline::applyNoRepeatNgram(scores, c.history, c.n);
        for (std::size_t id = 0; id < scores.size(); ++id) {
            const bool banned =
                std::find(c.banned.begin(), c.banned.end(), static_cast<int>(id)) != c.banned.end();
            EXPECT_EQ(scores[id], banned ? kBlocked : 1.0f) << "id " << id;
        }
    }
}

TEST(CohereByteFallback, ReadsOnlySixCharacterHexPieces) {
    struct Case {
        std::string_view piece;
        std::optional<std::uint8_t> byte;
    };
    const Case cases[] = {
        {"<0x41>", 0x41},          {"<0xE2>", 0xE2},         {"<0xff>", 0xFF},
        {"<0x00>", 0x00},          {"<0x+F>", 0x0F},         {"<0x-0>", 0x00},
        {"<0x-1>", std::nullopt},  {"<0xG1>", std::nullopt}, {"<0x4>", std::nullopt},
        {"<0x041>", std::nullopt}, {"<0X41>", std::nullopt}, {"<0x41]", std::nullopt},
        {"0x41>", std::nullopt},   {"", std::nullopt},       {"<0x4 >", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CoherePipeline::parseByteFallback(c.piece), c.byte) << c.piece;
}

TEST(CohereTextAssembly, JoinsPiecesBytesAndWordStarts) {
    const CoherePipeline::Vocabulary vocabulary{
        {0, "<unk>"},
        {1, "<|nospeech|>"},
        {2, "<pad>"},
        {3, "<|endoftext|>"},
        {4, "<|startoftranscript|>"},
        {5, "<|pnc|>"},
        {6, ""},
        {20, "\xE2\x96\x81hello"},
        {21, "\xE2\x96\x81world"},
        {22, "b"},
        {30, "<0x41>"},
        {31, "<0xE2>"},
        {32, "<0x96>"},
        {33, "<0x81>"},
        {34, "<0xFF>"},
        {35, "<0xG1>"},
        {36, "<0xC3>"},
        {37, "<0xA9>"},
        {40, "\n"},
        {41, "<|custom|>"},
        {42, "x"},
        {43, "\t"},
        {44, "\xE3\x80\x80"}, // ideographic space
    };
    struct Case {
        const char* name;
        std::vector<int> ids;
        std::string_view text;
    };
    const Case cases[] = {
        {"empty", {}, ""},
        {"only special ids", {0, 1, 2, 3, 4}, ""},
        {"ids missing from the vocabulary", {99, 1000, -1}, ""},
        {"word starts become spaces, ends trimmed", {20, 21}, "hello world"},
        {"three bytes make one U+2581, then trimmed", {31, 32, 33, 42}, "x"},
        {"U+2581 from bytes inside the text", {42, 31, 32, 33, 42}, "x x"},
        {"a lone invalid byte", {34}, "\xEF\xBF\xBD"},
        {"a non-hex byte piece is ordinary", {35}, "<0xG1>"},
        {"a byte is flushed before the next piece", {30, 22}, "Ab"},
        {"two bytes of one character", {36, 37}, "\xC3\xA9"},
        {"control pieces never reach the text", {42, 41, 5, 42}, "xx"},
        {"empty pieces are skipped", {6, 42}, "x"},
        {"line breaks at the ends stay", {40, 42, 40}, "\nx\n"},
        {"tabs and other space separators are trimmed", {43, 44, 42, 43, 20}, "x\t hello"},
        {"an unfinished sequence at the end", {42, 31, 32}, "x\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CoherePipeline::convertTokensToText(c.ids, vocabulary), c.text);
    }
}

} // namespace
} // namespace corvenna
