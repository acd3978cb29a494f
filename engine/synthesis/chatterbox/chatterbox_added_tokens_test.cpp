#include "engine/synthesis/chatterbox/chatterbox_added_tokens.h"

#include <gtest/gtest.h>

namespace corvenna {
namespace {

using Tokens = ChatterboxAddedTokens;

// Segments as text: "<id>" for a token, the text itself otherwise.
std::vector<std::string> described(const std::vector<Tokens::Segment>& segments) {
    std::vector<std::string> out;
    for (const auto& segment : segments) {
        if (const auto* id = std::get_if<std::int64_t>(&segment))
            out.push_back("<" + std::to_string(*id) + ">");
        else
            out.push_back(std::get<Tokens::Text>(segment).text);
    }
    return out;
}

TEST(ChatterboxAddedTokens, LongestTokenWinsAtABracket) {
    const Tokens tokens({{"[S", 1}, {"[SPACE]", 2}, {"[en]", 3}}, Tokens::Anchor::openingBracket);
    EXPECT_EQ(tokens.tokens().front().content, "[SPACE]");
    EXPECT_EQ(described(tokens.split("[en]hi[SPACE]there[Sx")),
              (std::vector<std::string>{"<3>", "hi", "<2>", "there", "<1>", "x"}));
}

TEST(ChatterboxAddedTokens, EqualLengthsKeepTheFileOrder) {
    const Tokens tokens({{"[ab", 1}, {"[ab", 2}}, Tokens::Anchor::openingBracket);
    EXPECT_EQ(described(tokens.split("[ab")), std::vector<std::string>{"<1>"});
}

TEST(ChatterboxAddedTokens, BracketAnchoredTokensNeedABracket) {
    const Tokens bracketed({{"xyz", 9}}, Tokens::Anchor::openingBracket);
    EXPECT_EQ(described(bracketed.split("axyzb")), std::vector<std::string>{"axyzb"});
    const Tokens everywhere({{"xyz", 9}}, Tokens::Anchor::everyCharacter);
    EXPECT_EQ(described(everywhere.split("axyzb")), (std::vector<std::string>{"a", "<9>", "b"}));
    EXPECT_EQ(described(bracketed.split("a[b")), std::vector<std::string>{"a[b"});
}

TEST(ChatterboxAddedTokens, MatchesCanonicallyEquivalentSpellingsAndWholeCharacters) {
    const Tokens tokens({{"[caf\xC3\xA9]", 4}, {"e", 5}}, Tokens::Anchor::everyCharacter);
    // The same word with a decomposed é matches; a lone "e" inside "é" does not.
    EXPECT_EQ(described(tokens.split("[cafe\xCC\x81]")), std::vector<std::string>{"<4>"});
    EXPECT_EQ(described(tokens.split("\xC3\xA9t\xC3\xA9")), std::vector<std::string>{"\xC3\xA9t\xC3\xA9"});
}

TEST(ChatterboxAddedTokens, EmptyContentNeverMatches) {
    const Tokens tokens({{"", 1}, {"b", 2}}, Tokens::Anchor::everyCharacter);
    EXPECT_EQ(described(tokens.split("abc")), (std::vector<std::string>{"a", "<2>", "c"}));
    EXPECT_TRUE(tokens.split("").empty());
}

} // namespace
} // namespace corvenna
