#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Unicode text over ICU. Texts are UTF-8 std::strings; "characters" are user-perceived characters
// (extended grapheme clusters).
namespace platform::unicode {

std::u16string toUtf16(std::string_view text);
std::string toUtf8(std::u16string_view text);

// The extended grapheme clusters of the text, in order.
std::vector<std::string_view> characters(std::string_view text);
std::size_t characterCount(std::string_view text);

// The first or the last `count` characters of the text (all of it when it has no more), so that a cut never
// splits an accented letter or an emoji.
std::string_view firstCharacters(std::string_view text, std::size_t count);
std::string_view lastCharacters(std::string_view text, std::size_t count);

// Full Unicode lower-case mapping, independent of the user's locale.
std::string lowercased(std::string_view text);

// Equality of case-folded texts (the platform's case-insensitive comparison).
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// Equality under canonical equivalence ("é" precomposed equals "e" + U+0301).
bool canonicallyEqual(std::string_view a, std::string_view b);

// The canonical decomposition (NFD): two texts are canonically equal exactly when these are equal, so a
// text compared many times can be decomposed once.
std::string canonicallyDecomposed(std::string_view text);

// Trims white space and line breaks (Unicode separators, U+0009 to U+000D and U+0085) from both ends.
std::string_view trimmed(std::string_view text);

// Removes punctuation (general category P) from both ends: "World," becomes "World"; "..." becomes "".
std::string withoutEdgePunctuation(std::string_view text);

// Properties of a character, judged by its first Unicode scalar.
bool isLetter(std::string_view character);     // Alphabetic
bool isNumber(std::string_view character);     // has a numeric type
bool isWhitespace(std::string_view character); // White_Space

// A compiled ICU regular expression.
class Regex {
public:
    // Nothing compiles when the pattern is invalid; see valid().
    explicit Regex(std::string_view pattern, bool caseInsensitive = false);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;

    bool valid() const;

    // Non-overlapping matches from left to right, as [begin, end) ranges of UTF-16 code units.
    std::vector<std::pair<std::size_t, std::size_t>> matchesUtf16(std::u16string_view text) const;
    // The same, as the matched UTF-8 texts.
    std::vector<std::string> matches(std::string_view text) const;
    bool fullMatch(std::string_view text) const;

    // Escapes every metacharacter so that the text matches literally.
    static std::string escapedPattern(std::string_view literal);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace platform::unicode
