#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Unicode text over ICU. Texts are UTF-8 std::strings; "characters" are user-perceived characters
// (extended grapheme clusters).
namespace platform::unicode {

std::u16string toUtf16(std::string_view text);
std::string toUtf8(std::u16string_view text);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values beyond U+10FFFF).
bool isValidUtf8(std::string_view bytes);
// The byte offset of the first ill-formed sequence, or none when the bytes are well-formed UTF-8.
std::optional<std::size_t> firstInvalidUtf8Offset(std::string_view bytes);
// The bytes with each ill-formed sequence replaced by U+FFFD (the maximal-subpart rule); valid UTF-8 comes
// back unchanged.
std::string withInvalidUtf8Replaced(std::string_view bytes);

// The Unicode scalars of the text, and back.
std::u32string scalars(std::string_view text);
std::string fromScalars(std::u32string_view scalars);
void appendScalar(std::string& text, char32_t scalar);

// The scalar whose UTF-8 sequence begins at `offset` (below text.size()) and the sequence's length in bytes.
// An ill-formed sequence reads as U+FFFD over its maximal subpart (at least one byte); nothing past the end
// of the text is read.
struct DecodedScalar {
    char32_t scalar;
    std::size_t length;
};
DecodedScalar decodeScalar(std::string_view text, std::size_t offset);

// The extended grapheme clusters of the text, in order. Each thread keeps one iterator for all its calls.
std::vector<std::string_view> characters(std::string_view text);
// Calls visit with each character in order, without holding them all; stops early when visit returns false.
void forEachCharacter(std::string_view text, const std::function<bool(std::string_view)>& visit);
std::size_t characterCount(std::string_view text);

// The first or the last `count` characters of the text (all of it when it has no more), so that a cut never
// splits an accented letter or an emoji.
std::string_view firstCharacters(std::string_view text, std::size_t count);
std::string_view lastCharacters(std::string_view text, std::size_t count);

// Full Unicode lower-case and upper-case mappings, independent of the user's locale.
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);

// Equality of case-folded texts (the platform's case-insensitive comparison).
bool equalsIgnoringCase(std::string_view a, std::string_view b);
// The full default case folding ("Straße" -> "strasse"): two texts are equal ignoring case exactly when these
// are equal, so a text compared many times can be folded once and used as a key.
std::string caseFolded(std::string_view text);

// Equality under canonical equivalence ("é" precomposed equals "e" + U+0301).
bool canonicallyEqual(std::string_view a, std::string_view b);

// The canonical decomposition (NFD): two texts are canonically equal exactly when these are equal, so a
// text compared many times can be decomposed once.
std::string canonicallyDecomposed(std::string_view text);
// The canonical composition (NFC): one spelling per canonical-equivalence class, the usual key of lookups
// that compare under canonical equivalence. A text already in that form comes back unchanged.
std::string canonicallyComposed(std::string_view text);
bool isCanonicallyComposed(std::string_view text);
// The compatibility composition (NFKC): full-width letters and digits, half-width katakana, ligatures and
// other compatibility forms become their standard forms. A text already in that form comes back unchanged.
std::string compatibilityComposed(std::string_view text);
// The compatibility decomposition (NFKD): compatibility forms become their standard letters and every
// precomposed letter splits into its base and combining marks ("ﬁ" -> "fi", "é" -> "e" + U+0301). Ill-formed
// UTF-8 is first repaired to U+FFFD (as withInvalidUtf8Replaced does).
std::string compatibilityDecomposed(std::string_view text);
// Diacritic-insensitive folding without a locale: the text decomposed, its combining marks that are
// diacritics removed ("é" -> "e", "ñ" -> "n", "Å" -> "A"), then composed again. Case is kept.
std::string diacriticFolded(std::string_view text);

// Trims white space and line breaks (Unicode separators, U+0009 to U+000D and U+0085) from both ends.
std::string_view trimmed(std::string_view text);

// Every occurrence of `from` replaced by `to`, from left to right; what a replacement put in is not searched
// again. An empty `from` changes nothing.
std::string replacingAll(std::string_view text, std::string_view from, std::string_view to);

// The text as it may be shown safely where each line must be what it seems, e.g. a file name that others
// could have chosen: every character that breaks a line or reorders the text around it written as an escape.
// Line feed, carriage return and tab become \n, \r and \t; the other C0 controls, DEL, the C1 controls, the
// line and paragraph separators (U+2028, U+2029) and the bidirectional marks, embeddings, overrides and
// isolates (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) become \u{XXXX}. Everything else is
// kept; ill-formed UTF-8 reads as U+FFFD.
std::string withControlsEscaped(std::string_view text);

// Removes punctuation (general category P) from both ends: "World," becomes "World"; "..." becomes "".
std::string withoutEdgePunctuation(std::string_view text);

// Properties of a character, judged by its first Unicode scalar.
bool isLetter(std::string_view character);     // Alphabetic
bool isNumber(std::string_view character);     // has a numeric type
bool isWhitespace(std::string_view character); // White_Space

// Properties of one scalar.
bool isLetter(char32_t scalar);     // Alphabetic
bool isNumber(char32_t scalar);     // has a numeric type
bool isWhitespace(char32_t scalar); // White_Space
// Numeric type Decimal: the digits of a positional system (0 to 9 in any script).
bool isDecimalDigit(char32_t scalar);
// The numeric value ("5" and "五" give 5, "½" gives 0.5), or none for a scalar without one.
std::optional<double> numericValue(char32_t scalar);
bool isDiacritic(char32_t scalar);
// Case properties: Uppercase, Lowercase, Cased.
bool isUppercase(char32_t scalar);
bool isLowercase(char32_t scalar);
bool isCased(char32_t scalar);
bool isEmoji(char32_t scalar);             // the Emoji property (digits, "#" and "*" included)
bool isEmojiPresentation(char32_t scalar); // Emoji_Presentation
// The two-letter general category: "Lu", "Mn", "Nd", "Zs", "Cn" ...
std::string_view generalCategory(char32_t scalar);
// Whether the scalar's general category belongs to the major class: 'L' letters, 'M' marks, 'N' numbers,
// 'P' punctuation, 'S' symbols, 'Z' separators, 'C' other.
bool isInCategoryClass(char32_t scalar, char majorClass);

struct RegexOptions {
    bool caseInsensitive = false;
    bool anchorsMatchLines = false; // ^ and $ also match at the start and end of every line
};

// One match: the range of the whole match (group 0) and of each capture group, as [begin, end) in UTF-16
// code units; a group that took no part in the match has no range.
struct RegexMatch {
    std::vector<std::optional<std::pair<std::size_t, std::size_t>>> groups;
};

// A compiled ICU regular expression. A compiled expression may be used from several threads at once.
class Regex {
public:
    // Nothing compiles when the pattern is invalid; see valid().
    explicit Regex(std::string_view pattern, bool caseInsensitive = false);
    Regex(std::string_view pattern, RegexOptions options);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;

    bool valid() const;

    // Non-overlapping matches from left to right, as [begin, end) ranges of UTF-16 code units.
    std::vector<std::pair<std::size_t, std::size_t>> matchesUtf16(std::u16string_view text) const;
    // The same, with the ranges of the capture groups.
    std::vector<RegexMatch> matchGroupsUtf16(std::u16string_view text) const;
    std::optional<RegexMatch> firstMatchUtf16(std::u16string_view text) const;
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
