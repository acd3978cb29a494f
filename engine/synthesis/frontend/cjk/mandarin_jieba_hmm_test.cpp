#include "engine/synthesis/frontend/cjk/mandarin_jieba_hmm.h"
#include "platform/unicode.h"

#include <gtest/gtest.h>
#include <limits>
#include <random>

namespace corvenna {
namespace {

using Row = MandarinJiebaHmmTables::Row;
using Words = std::vector<std::string_view>;

constexpr double never = -100;

// Every allowed transition costs nothing; the emissions decide.
MandarinJiebaHmm flatModel(const std::map<std::string, Row>& emit) {
    const Row allowedFromB{never, 0, 0, never}, allowedFromM{never, 0, 0, never},
        allowedFromE{0, never, never, 0}, allowedFromS{0, never, never, 0};
    return MandarinJiebaHmm(MandarinJiebaHmmTables(
        Row{0, never, never, 0}, {allowedFromB, allowedFromM, allowedFromE, allowedFromS}, emit));
}

TEST(MandarinJiebaHmm, ShortTextsNeedNoTables) {
    const MandarinJiebaHmm empty = flatModel({});
    EXPECT_EQ(empty.segment(""), Words{});
    EXPECT_EQ(empty.segment("中"), Words{"中"});
    EXPECT_EQ(empty.segment("e\u0301"), Words{"e\u0301"});
}

TEST(MandarinJiebaHmm, HandWorkedPaths) {
    struct Case {
        std::string name;
        std::map<std::string, Row> emit; // rows in the order begin, middle, end, single
        std::string text;
        Words expected;
    };
    const Case cases[] = {
        // V0 = (B -1, S -3); V1: E = -1 + (-1 + 0) = -2 beats S = -3 + (-3 + 0) = -6: one word.
        {"a two-character word",
         {{"甲", {-1, never, never, -3}}, {"乙", {never, never, -1, -3}}},
         "甲乙",
         {"甲乙"}},
        // V1: E = -1 + -5 = -6 and S = -3 + -3 = -6 tie at the end: the text ends with a word.
        {"end and single tie at the end",
         {{"甲", {-1, never, never, -3}}, {"乙", {never, never, -5, -3}}},
         "甲乙",
         {"甲乙"}},
        // V1: E -2 (from B), S -2 (from S). V2 single: from S -1 + (-2 + 0) = -3, from E -1 + (-2 + 0) = -3:
        // the
        // predecessor listed first (single) wins, so every character stands alone.
        {"predecessors tie",
         {{"甲", {-1, never, never, -1}}, {"乙", {never, never, -1, -1}}, {"丙", {never, never, never, -1}}},
         "甲乙丙",
         {"甲", "乙", "丙"}},
        {"begin middle middle end",
         {{"甲", {-1, never, never, never}},
          {"乙", {never, -1, never, never}},
          {"丙", {never, -1, never, never}},
          {"丁", {never, never, -1, never}}},
         "甲乙丙丁",
         {"甲乙丙丁"}},
        {"a word then a single",
         {{"甲", {-1, never, never, -5}}, {"乙", {never, never, -1, -5}}, {"丙", {-5, never, never, -1}}},
         "甲乙丙",
         {"甲乙", "丙"}},
        {"unknown characters", {}, "甲乙丙丁", {"甲乙", "丙丁"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(flatModel(c.emit).segment(c.text), c.expected) << c.name;
}

// The best tag sequence that the allowed transitions permit, found by trying every one.
Words bestByEnumeration(const MandarinJiebaHmmTables& tables,
                        const std::vector<std::string_view>& characters) {
    const std::size_t n = characters.size();
    const auto allowed = [](int from, int to) {
        return ((from == 0 || from == 1) && (to == 1 || to == 2)) ||
               ((from == 2 || from == 3) && (to == 0 || to == 3));
    };
    const auto emission = [&](std::size_t t, int s) {
        const auto* row = tables.emission(characters[t]);
        return row ? (*row)[static_cast<std::size_t>(s)] : MandarinJiebaHmmTables::unknownCharLogProb;
    };
    double best = -std::numeric_limits<double>::infinity();
    std::vector<int> bestTags;
    std::vector<int> tags(n, 0);
    for (std::size_t code = 0; code < (std::size_t{1} << (2 * n)); ++code) {
        for (std::size_t t = 0; t < n; ++t)
            tags[t] = static_cast<int>(code >> (2 * t) & 3);
        if ((tags[0] != 0 && tags[0] != 3) || (tags[n - 1] != 2 && tags[n - 1] != 3))
            continue;
        double score = tables.start()[static_cast<std::size_t>(tags[0])] + emission(0, tags[0]);
        bool valid = true;
        for (std::size_t t = 1; t < n && valid; ++t) {
            valid = allowed(tags[t - 1], tags[t]);
            score += emission(t, tags[t]) +
                     tables.trans()[static_cast<std::size_t>(tags[t - 1])][static_cast<std::size_t>(tags[t])];
        }
        if (valid && score > best) {
            best = score;
            bestTags = tags;
        }
    }
    Words words;
    std::size_t start = 0;
    for (std::size_t t = 0; t < n; ++t) {
        if (bestTags[t] == 2 || bestTags[t] == 3) {
            const char* begin = characters[start].data();
            words.emplace_back(begin,
                               static_cast<std::size_t>(characters[t].data() + characters[t].size() - begin));
            start = t + 1;
        }
    }
    return words;
}

TEST(MandarinJiebaHmm, RandomTablesGiveTheBestValidTagging) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> logProbability(-12, 0);
    // Only characters with rows: the huge score of an unknown one swamps the others, and its paths then tie.
    const std::string alphabet[] = {"甲", "乙", "丙", "丁"};
    for (int round = 0; round < 300; ++round) {
        Row start;
        std::array<Row, 4> trans;
        for (auto& value : start)
            value = logProbability(random);
        for (auto& row : trans) {
            for (auto& value : row)
                value = logProbability(random);
        }
        std::map<std::string, Row> emit;
        for (const std::string& character : alphabet)
            emit[character] = {logProbability(random), logProbability(random), logProbability(random),
                               logProbability(random)};
        const MandarinJiebaHmmTables tables(start, trans, emit);
        const MandarinJiebaHmm hmm(tables);
        const std::size_t length = 2 + random() % 6;
        std::string text;
        for (std::size_t i = 0; i < length; ++i)
            text += alphabet[random() % 4];
        const auto characters = platform::unicode::characters(text);
        ASSERT_EQ(hmm.segment(text), bestByEnumeration(tables, characters))
            << "round " << round << ": " << text;
    }
}

TEST(MandarinJiebaHmm, WordsAlwaysRebuildTheText) {
    const MandarinJiebaHmm hmm = flatModel({{"中", {-1, -2, -3, -4}}});
    const std::string text = "中文🙂a\u0301中\uFE0F国";
    std::string joined;
    for (std::string_view word : hmm.segment(text)) {
        EXPECT_FALSE(word.empty());
        joined += word;
    }
    EXPECT_EQ(joined, text);
}

} // namespace
} // namespace corvenna
