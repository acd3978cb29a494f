#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvenna {

// The added tokens of a Chatterbox tokenizer and the split of a text into them and the text between them.
// Characters are extended grapheme clusters; a token matches where the next characters are canonically
// equivalent to its content. A token with empty content never matches.
class ChatterboxAddedTokens {
public:
    struct Token {
        std::string content;
        std::int64_t id = 0;
    };
    struct Text {
        std::string text;
    };
    using Segment = std::variant<std::int64_t, Text>; // an added token's id, or text between tokens

    enum class Anchor {
        openingBracket, // matching is tried only where a "[" stands
        everyCharacter
    };

    ChatterboxAddedTokens() = default;
    // Orders the tokens by content length in characters, longest first; equal lengths keep their order.
    ChatterboxAddedTokens(std::vector<Token> tokens, Anchor anchor);

    // At each position where the anchor allows it, the tokens are tried longest first; the first match emits
    // the pending text and the token's id and continues after it.
    std::vector<Segment> split(std::string_view text) const;

    const std::vector<Token>& tokens() const { return tokens_; }

private:
    struct Prepared {
        std::string decomposed; // NFD of the content
        std::size_t characters = 0;
    };

    std::vector<Token> tokens_;
    std::vector<Prepared> prepared_;
    Anchor anchor_ = Anchor::openingBracket;
};

} // namespace corvenna
