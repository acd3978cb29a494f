#include "engine/synthesis/chatterbox/chatterbox_added_tokens.h"

#include "platform/unicode.h"

#include <algorithm>
#include <numeric>

namespace corvenna {
namespace {

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The canonical decomposition, without asking ICU for plain ASCII.
std::string decomposed(std::string_view text) {
    return isAscii(text) ? std::string(text) : platform::unicode::canonicallyDecomposed(text);
}

} // namespace

ChatterboxAddedTokens::ChatterboxAddedTokens(std::vector<Token> tokens, Anchor anchor) : anchor_(anchor) {
    std::vector<std::size_t> lengths;
    for (const auto& token : tokens)
        lengths.push_back(platform::unicode::characterCount(token.content));
    std::vector<std::size_t> order(tokens.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return lengths[a] > lengths[b]; });
    for (const std::size_t index : order) {
        prepared_.push_back({decomposed(tokens[index].content), lengths[index]});
        tokens_.push_back(std::move(tokens[index]));
    }
}

std::vector<ChatterboxAddedTokens::Segment> ChatterboxAddedTokens::split(std::string_view text) const {
    std::vector<Segment> segments;
    const auto characters = platform::unicode::characters(text);
    std::vector<std::string> forms; // each character's decomposition, made when first needed
    const auto form = [&](std::size_t i) -> const std::string& {
        if (forms.empty())
            forms.resize(characters.size());
        if (forms[i].empty())
            forms[i] = decomposed(characters[i]);
        return forms[i];
    };
    // Whether the characters from `at` on spell the prepared content.
    const auto matches = [&](std::size_t at, const Prepared& content) {
        if (content.characters == 0 || content.characters > characters.size() - at)
            return false;
        std::size_t offset = 0;
        for (std::size_t k = 0; k < content.characters; ++k) {
            const std::string& piece = form(at + k);
            if (content.decomposed.compare(offset, piece.size(), piece) != 0)
                return false;
            offset += piece.size();
        }
        return offset == content.decomposed.size();
    };
    std::string pending;
    for (std::size_t i = 0; i < characters.size();) {
        const bool anchored = anchor_ == Anchor::everyCharacter || characters[i] == "[";
        std::size_t matched = tokens_.size();
        if (anchored) {
            for (std::size_t t = 0; t < tokens_.size() && matched == tokens_.size(); ++t) {
                if (matches(i, prepared_[t]))
                    matched = t;
            }
        }
        if (matched == tokens_.size()) {
            pending.append(characters[i]);
            ++i;
            continue;
        }
        if (!pending.empty())
            segments.emplace_back(Text{std::move(pending)});
        pending.clear();
        segments.emplace_back(tokens_[matched].id);
        i += prepared_[matched].characters;
    }
    if (!pending.empty())
        segments.emplace_back(Text{std::move(pending)});
    return segments;
}

} // namespace corvenna
