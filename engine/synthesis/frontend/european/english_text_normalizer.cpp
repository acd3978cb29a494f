#include "engine/synthesis/frontend/european/english_text_normalizer.h"

#include "engine/foundation/decimal_integer.h"
#include "engine/synthesis/frontend/built_in_pattern.h"
#include "engine/synthesis/frontend/european/say_as_interpreter.h"
#include "platform/unicode.h"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace corvenna {
namespace {

namespace unicode = platform::unicode;
using Groups = std::vector<std::string>;
using Transform = std::function<std::optional<std::string>(const Groups&)>;

const unicode::Regex& romanParenthesizedRegex() {
    static const unicode::Regex regex =
        builtInPattern("(?<!\\p{L})\\(([ivx]{1,7}|[IVX]{1,7})\\)(?![\\p{L}0-9])");
    return regex;
}

const unicode::Regex& romanEnumeratorRegex() {
    static const unicode::Regex regex =
        builtInPattern("(^[ \\t]*|[;:,.]\\s)([ivx]{1,7}|[IVX]{1,7})(\\)(?![\\p{L}0-9])|\\.(?=\\s))",
                       unicode::RegexOptions{.anchorsMatchLines = true});
    return regex;
}

const unicode::Regex& romanFormRegex() {
    static const unicode::Regex regex = builtInPattern("^(X{0,3})(IX|IV|V?I{0,3})$");
    return regex;
}

const unicode::Regex& meridiemTimeRegex() {
    static const unicode::Regex regex = builtInPattern(
        "(?<![A-Za-z0-9.,:])(1[0-2]|[1-9]):([0-5][0-9])\\s*([AaPp])(?:\\.[Mm]\\.?|[Mm])(?![A-Za-z])");
    return regex;
}

const unicode::Regex& decadeRegex() {
    static const unicode::Regex regex =
        builtInPattern("(?<![A-Za-z0-9.,:])'?([0-9]{4}|[0-9]{2})s(?![A-Za-z0-9])");
    return regex;
}

const unicode::Regex& decimalRegex() {
    static const unicode::Regex regex =
        builtInPattern("(?<![A-Za-z0-9.,:])([0-9]+)\\.([0-9]+)(?![A-Za-z0-9])(?![.,:][0-9])");
    return regex;
}

const unicode::Regex& ordinalRegex() {
    static const unicode::Regex regex =
        builtInPattern("(?<![A-Za-z0-9.,:])([0-9]+)(st|nd|rd|th)(?![A-Za-z])");
    return regex;
}

const unicode::Regex& leadingZeroRegex() {
    static const unicode::Regex regex =
        builtInPattern("(?<![A-Za-z0-9.,:])(0[0-9]+)(?![A-Za-z0-9])(?![.,:][0-9])");
    return regex;
}

const unicode::Regex& yearRegex() {
    static const unicode::Regex regex =
        builtInPattern("(?<![A-Za-z0-9.,:])([0-9]{4})(?![A-Za-z0-9])(?![.,:][0-9])");
    return regex;
}

const unicode::Regex& cardinalRegex() {
    static const unicode::Regex regex =
        builtInPattern("(?<![A-Za-z0-9.,:])([0-9]+)(?![A-Za-z0-9])(?![.,:][0-9])");
    return regex;
}

std::u16string_view range(std::u16string_view text, const std::pair<std::size_t, std::size_t>& span) {
    return text.substr(span.first, span.second - span.first);
}

// Rewrites every match of the pattern: the transform receives the texts of all groups (index 0 the whole
// match; "" for a group that took no part) and returns the replacement, or none to keep the match. The
// output is built in one forward pass; a replacement is never matched again.
std::u16string apply(const unicode::Regex& regex, std::u16string_view text, const Transform& transform) {
    const auto matches = regex.matchGroupsUtf16(text);
    if (matches.empty())
        return std::u16string(text);
    std::u16string out;
    out.reserve(text.size() + text.size() / 4);
    std::size_t copied = 0;
    for (const auto& match : matches) {
        Groups groups;
        groups.reserve(match.groups.size());
        for (const auto& group : match.groups)
            groups.push_back(group ? unicode::toUtf8(range(text, *group)) : std::string());
        const auto replacement = transform(groups);
        if (!replacement)
            continue;
        const auto [begin, end] = *match.groups[0];
        out.append(text.substr(copied, begin - copied));
        out += unicode::toUtf16(*replacement);
        copied = end;
    }
    out.append(text.substr(copied));
    return out;
}

bool containsDigit(std::string_view text) {
    const auto characters = unicode::characters(text);
    return std::any_of(characters.begin(), characters.end(),
                       [](std::string_view character) { return unicode::isNumber(character); });
}

// The say-as reading of the content with hyphens as spaces; none when it still holds a digit.
std::optional<std::string> numberWords(std::string_view content, std::string_view type) {
    std::string words = SayAsInterpreter::interpret(content, type);
    std::replace(words.begin(), words.end(), '-', ' ');
    if (containsDigit(words))
        return std::nullopt;
    return words;
}

std::optional<std::string> pluralizeLastWord(const std::string& words) {
    std::vector<std::string_view> pieces;
    std::string_view rest = words;
    while (!rest.empty()) {
        const auto space = rest.find(' ');
        const auto piece = rest.substr(0, space);
        if (!piece.empty())
            pieces.push_back(piece);
        if (space == std::string_view::npos)
            break;
        rest.remove_prefix(space + 1);
    }
    if (pieces.empty())
        return words;
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            out += ' ';
        if (i + 1 < pieces.size()) {
            out += pieces[i];
        } else if (pieces[i].ends_with('y')) {
            out += pieces[i].substr(0, pieces[i].size() - 1);
            out += "ies";
        } else {
            out += pieces[i];
            out += 's';
        }
    }
    return out;
}

std::optional<std::int64_t> romanValue(std::string_view numeral) {
    const std::string upper = unicode::uppercased(numeral);
    const std::u16string form = unicode::toUtf16(upper);
    const auto match = romanFormRegex().firstMatchUtf16(form);
    if (!match)
        return std::nullopt;
    static const std::array<std::pair<std::u16string_view, int>, 10> units{{{u"", 0},
                                                                            {u"I", 1},
                                                                            {u"II", 2},
                                                                            {u"III", 3},
                                                                            {u"IV", 4},
                                                                            {u"V", 5},
                                                                            {u"VI", 6},
                                                                            {u"VII", 7},
                                                                            {u"VIII", 8},
                                                                            {u"IX", 9}}};
    const auto tens = match->groups[1] ? range(form, *match->groups[1]).size() : 0;
    const auto unitsText = match->groups[2] ? range(form, *match->groups[2]) : std::u16string_view();
    const auto unit =
        std::find_if(units.begin(), units.end(), [&](const auto& u) { return u.first == unitsText; });
    if (unit == units.end())
        return std::nullopt;
    const std::int64_t value = unit->second + 10 * static_cast<std::int64_t>(tens);
    if (value < 1)
        return std::nullopt;
    return value;
}

bool isSelfEvidentEnumerator(std::string_view numeral) {
    if (!std::all_of(numeral.begin(), numeral.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
        return false;
    if (numeral == "i")
        return true;
    return numeral.size() >= 2 &&
           std::any_of(numeral.begin(), numeral.end(), [](char c) { return c != 'x'; });
}

std::size_t validCandidateCount(std::u16string_view text) {
    std::size_t count = 0;
    const std::pair<const unicode::Regex*, std::size_t> sources[] = {{&romanParenthesizedRegex(), 1},
                                                                     {&romanEnumeratorRegex(), 2}};
    for (const auto& [regex, group] : sources) {
        for (const auto& match : regex->matchGroupsUtf16(text)) {
            if (match.groups[group] && romanValue(unicode::toUtf8(range(text, *match.groups[group]))))
                ++count;
        }
    }
    return count;
}

std::optional<std::string> spellMeridiemTime(const Groups& g) {
    const auto words = numberWords(g[1] + ":" + g[2], "time");
    if (!words)
        return std::nullopt;
    return *words + (unicode::lowercased(g[3]) == "p" ? " p m" : " a m");
}

std::optional<std::string> spellDecade(const Groups& g) {
    const std::string& digits = g[1];
    const auto value = parseDecimalInteger(digits);
    if (!digits.ends_with('0') || !value || *value == 0)
        return std::nullopt;
    const auto words = numberWords(digits, digits.size() == 4 ? "year" : "cardinal");
    if (!words || words->empty())
        return std::nullopt;
    return pluralizeLastWord(*words);
}

std::optional<std::string> spellDecimal(const Groups& g) {
    const auto whole = numberWords(g[1], "cardinal");
    const auto fraction = numberWords(g[2], "digits");
    if (!whole || !fraction)
        return std::nullopt;
    return *whole + " point " + *fraction;
}

std::optional<std::string> spellOrdinal(const Groups& g) {
    const auto value = parseDecimalInteger(g[1]);
    if (!value)
        return std::nullopt;
    const std::int64_t lastTwo = *value % 100;
    std::string_view expected = "th";
    if (lastTwo < 11 || lastTwo > 13) {
        switch (*value % 10) {
        case 1:
            expected = "st";
            break;
        case 2:
            expected = "nd";
            break;
        case 3:
            expected = "rd";
            break;
        default:
            break;
        }
    }
    if (unicode::lowercased(g[2]) != expected)
        return std::nullopt;
    return numberWords(g[1], "ordinal");
}

std::optional<std::string> spellYear(const Groups& g) {
    const auto value = parseDecimalInteger(g[1]);
    if (!value || *value < 1000 || *value > 2099)
        return std::nullopt;
    return numberWords(g[1], "year");
}

bool hasAsciiDigit(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

std::string EnglishTextNormalizer::normalize(std::string_view text) {
    return spellNumericForms(spellRomanEnumerators(text));
}

std::string EnglishTextNormalizer::spellRomanEnumerators(std::string_view rawText) {
    const std::string valid = unicode::withInvalidUtf8Replaced(rawText);
    const std::u16string text = unicode::toUtf16(valid);
    const std::size_t candidates = validCandidateCount(text);
    if (candidates == 0)
        return valid;
    const bool spellAll = candidates >= 2;
    auto spelled = [spellAll](const std::string& numeral) -> std::optional<std::string> {
        if (!spellAll && !isSelfEvidentEnumerator(numeral))
            return std::nullopt;
        const auto value = romanValue(numeral);
        if (!value)
            return std::nullopt;
        return numberWords(std::to_string(*value), "cardinal");
    };
    const std::u16string parenthesized = apply(romanParenthesizedRegex(), text, [&](const Groups& g) {
        const auto words = spelled(g[1]);
        return words ? std::optional<std::string>("(" + *words + ")") : std::nullopt;
    });
    const std::u16string enumerated = apply(romanEnumeratorRegex(), parenthesized, [&](const Groups& g) {
        const auto words = spelled(g[2]);
        return words ? std::optional<std::string>(g[1] + *words + g[3]) : std::nullopt;
    });
    return unicode::toUtf8(enumerated);
}

std::string EnglishTextNormalizer::spellNumericForms(std::string_view rawText) {
    std::string valid = unicode::withInvalidUtf8Replaced(rawText);
    // Every form below starts with an ASCII digit.
    if (!hasAsciiDigit(valid))
        return valid;
    std::u16string text = unicode::toUtf16(valid);
    text = apply(meridiemTimeRegex(), text, spellMeridiemTime);
    text = apply(decadeRegex(), text, spellDecade);
    text = apply(decimalRegex(), text, spellDecimal);
    text = apply(ordinalRegex(), text, spellOrdinal);
    text = apply(leadingZeroRegex(), text, [](const Groups& g) { return numberWords(g[1], "digits"); });
    text = apply(yearRegex(), text, spellYear);
    text = apply(cardinalRegex(), text, [](const Groups& g) { return numberWords(g[1], "cardinal"); });
    return unicode::toUtf8(text);
}

const CanonicalTextSet& EnglishInitialisms::letterNameOverrides() {
    static const CanonicalTextSet words{"AI", "US"};
    return words;
}

} // namespace corvenna
