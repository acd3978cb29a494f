// The text half of LuxTtsG2p: raw tokens, words and compounds, clauses and the assembled phoneme string.
#include "engine/synthesis/luxtts/luxtts_english_normalizer.h"
#include "engine/synthesis/luxtts/luxtts_g2p.h"
#include "platform/unicode.h"

#include <algorithm>
#include <array>

namespace corvenna {
namespace {

namespace unicode = platform::unicode;

constexpr std::string_view kDotLiteral = "d\u02C8\u0251\u02D0t"; // dˈɑːt
constexpr std::string_view kExclamationLiteral =
    "\u02C8\u025Bkskl\u0259m\u02CCe\u026A\u0283\u0259n"; // ˈɛkskləmˌeɪʃən
constexpr std::string_view kEllipsis = "\u2026";
constexpr std::array<std::string_view, 8> kBreakMarks{"\"", "'", "(", ")", "[", "]", "\u00AB", "\u00BB"};

bool isClausePunctuation(std::string_view p) {
    return p == "," || p == "." || p == "!" || p == "?" || p == ";" || p == ":";
}

char32_t firstScalar(std::string_view text) {
    return text.empty() ? U'\0' : unicode::decodeScalar(text, 0).scalar;
}

bool isAsciiLetter(char32_t scalar) {
    return scalar <= 127 && unicode::isLetter(scalar);
}

struct Unit {
    std::optional<LuxTtsG2p::Item> item;
    std::string punct;
    std::int64_t start = 0;
    std::int64_t end = 0;
};

} // namespace

std::vector<LuxTtsG2p::RawToken> LuxTtsG2p::rawTokens(std::string_view text) {
    std::vector<RawToken> tokens;
    const std::u32string scalars = unicode::scalars(text);
    const auto n = scalars.size();
    for (std::size_t i = 0; i < n;) {
        const char32_t scalar = scalars[i];
        std::size_t end = i + 1;
        if (unicode::isWhitespace(scalar)) {
            ++i;
            continue;
        }
        if (isAsciiLetter(scalar)) {
            while (end < n && (isAsciiLetter(scalars[end]) || scalars[end] == U'\''))
                ++end;
        } else if (unicode::isDecimalDigit(scalar)) {
            while (end < n && unicode::isDecimalDigit(scalars[end]))
                ++end;
        }
        tokens.push_back({unicode::fromScalars(std::u32string_view(scalars).substr(i, end - i)),
                          static_cast<std::int64_t>(i), static_cast<std::int64_t>(end)});
        i = end;
    }
    return tokens;
}

std::string LuxTtsG2p::phonemize(std::string_view text) const {
    return phonemizeNormalized(
        LuxTtsEnglishNormalizer::normalize(LuxTtsEnglishNormalizer::mapPunctuations(text)));
}

std::string LuxTtsG2p::phonemizeNormalized(std::string_view text) const {
    const auto tokens = rawTokens(text);

    // Units: words (digit runs included), hyphenated compounds and punctuation.
    std::vector<Unit> units;
    for (std::size_t i = 0; i < tokens.size();) {
        const auto& token = tokens[i];
        const char32_t first = firstScalar(token.text);
        if (!unicode::isLetter(first) && !unicode::isDecimalDigit(first)) {
            units.push_back({std::nullopt, token.text, token.start, token.end});
            ++i;
            continue;
        }
        std::vector<std::string> parts{token.text};
        std::size_t last = i;
        if (unicode::isLetter(first)) {
            while (last + 2 < tokens.size() && tokens[last + 1].text == "-" &&
                   tokens[last + 1].start == tokens[last].end &&
                   tokens[last + 2].start == tokens[last + 1].end &&
                   unicode::isLetter(firstScalar(tokens[last + 2].text))) {
                parts.push_back(tokens[last + 2].text);
                last += 2;
            }
        }
        if (parts.size() > 1)
            units.push_back({Item::hyph(std::move(parts)), {}, token.start, tokens[last].end});
        else
            units.push_back({Item::word(token.text), {}, token.start, token.end});
        i = last + 1;
    }

    // Clauses.
    std::vector<Item> items;
    std::vector<bool> breakBefore;
    bool pendingBreak = false;
    std::string output;
    const auto closeClause = [&] {
        if (!items.empty()) {
            std::string clause;
            for (const auto& piece : phonemizeClause(items, true, breakBefore)) {
                if (piece.empty())
                    continue;
                if (!clause.empty())
                    clause += ' ';
                clause += piece;
            }
            output += clause;
        }
        items.clear();
        breakBefore.clear();
        pendingBreak = false;
    };
    for (std::size_t u = 0; u < units.size(); ++u) {
        const auto& unit = units[u];
        if (unit.item) {
            items.push_back(*unit.item);
            breakBefore.push_back(pendingBreak);
            pendingBreak = false;
            continue;
        }
        std::string_view p = unit.punct;
        if (p == "\u2014" || p == "\u2013")
            p = ";";
        const bool glued =
            u > 0 && u + 1 < units.size() && units[u - 1].end == unit.start && units[u + 1].start == unit.end;
        if (isClausePunctuation(p) || p == kEllipsis) {
            if (glued && p == ".") {
                items.push_back(Item::literal(std::string(kDotLiteral)));
                breakBefore.push_back(false);
            } else if (glued && p == "!") {
                items.push_back(Item::literal(std::string(kExclamationLiteral)));
                breakBefore.push_back(false);
            } else if (glued && p == ",") {
                // nothing: a thousands-style comma inside a token run
            } else if (glued && p == "?") {
                closeClause();
            } else {
                closeClause();
                if (p != kEllipsis) {
                    output += p;
                    if (p == "," || p == ";" || p == ":")
                        output += " ";
                }
            }
        } else if (std::ranges::find(kBreakMarks, p) != kBreakMarks.end() && !items.empty()) {
            pendingBreak = true;
        }
    }
    closeClause();

    for (std::size_t pair; (pair = output.find("  ")) != std::string::npos;)
        output.erase(pair, 1);
    const auto first = output.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = output.find_last_not_of(" \t");
    return output.substr(first, last - first + 1);
}

} // namespace corvenna
