#include "engine/synthesis/luxtts/luxtts_english_normalizer.h"

#include "engine/foundation/decimal_integer.h"
#include "platform/unicode.h"

#include <array>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace corvenna::LuxTtsEnglishNormalizer {
namespace {

using platform::unicode::Regex;
using Captures = std::vector<std::string>;

constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kPunctuation{{
    {"\uFF0C", ","},
    {"\u3002", "."},
    {"\uFF01", "!"},
    {"\uFF1F", "?"},
    {"\uFF1B", ";"},
    {"\uFF1A", ":"},
    {"\u3001", ","},
    {"\u2018", "'"},
    {"\u201C", "\""},
    {"\u201D", "\""},
    {"\u2019", "'"},
    {"\u22EF", "\u2026"},
    {"\u00B7\u00B7\u00B7", "\u2026"},
    {"\u30FB\u30FB\u30FB", "\u2026"},
    {"...", "\u2026"},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kAbbreviations{{
    {"mrs", "misess"},   {"mr", "mister"},    {"dr", "doctor"},     {"st", "saint"},
    {"co", "company"},   {"jr", "junior"},    {"maj", "major"},     {"gen", "general"},
    {"drs", "doctors"},  {"rev", "reverend"}, {"lt", "lieutenant"}, {"hon", "honorable"},
    {"sgt", "sergeant"}, {"capt", "captain"}, {"esq", "esquire"},   {"ltd", "limited"},
    {"col", "colonel"},  {"ft", "fort"},      {"etc", "et cetera"}, {"btw", "by the way"},
}};

constexpr std::array<std::string_view, 20> kOnes{
    "zero",     "one",     "two",     "three",     "four",     "five",     "six",
    "seven",    "eight",   "nine",    "ten",       "eleven",   "twelve",   "thirteen",
    "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen",
};
constexpr std::array<std::string_view, 10> kTens{"",      "",      "twenty",  "thirty", "forty",
                                                 "fifty", "sixty", "seventy", "eighty", "ninety"};
constexpr std::array<std::pair<std::int64_t, std::string_view>, 4> kScales{{
    {1000000000000, "trillion"},
    {1000000000, "billion"},
    {1000000, "million"},
    {1000, "thousand"},
}};
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kOrdinalExceptions{{
    {"one", "first"},
    {"two", "second"},
    {"three", "third"},
    {"five", "fifth"},
    {"eight", "eighth"},
    {"nine", "ninth"},
    {"twelve", "twelfth"},
}};

// Every match of `regex` in `text`, replaced (last first, so earlier ranges stay valid) by transform of its
// captures: index 0 the whole match, a group that took no part the empty string.
std::string replace(const Regex& regex, std::string_view text,
                    const std::function<std::string(const Captures&)>& transform) {
    const std::u16string utf16 = platform::unicode::toUtf16(text);
    const auto matches = regex.matchGroupsUtf16(utf16);
    if (matches.empty())
        return std::string(text);
    std::u16string result = utf16;
    for (auto match = matches.rbegin(); match != matches.rend(); ++match) {
        Captures captures;
        captures.reserve(match->groups.size());
        for (const auto& group : match->groups) {
            if (group)
                captures.push_back(platform::unicode::toUtf8(
                    std::u16string_view(utf16).substr(group->first, group->second - group->first)));
            else
                captures.emplace_back();
        }
        const auto& whole = *match->groups.front();
        result.replace(whole.first, whole.second - whole.first,
                       platform::unicode::toUtf16(transform(captures)));
    }
    return platform::unicode::toUtf8(result);
}

std::string removeAll(std::string text, char c) {
    std::erase(text, c);
    return text;
}

std::int64_t integerOr(std::string_view text, std::int64_t fallback) {
    return parseDecimalInteger(text).value_or(fallback);
}

std::string expandNumber(std::int64_t n) {
    if (n < 1001 || n > 2999)
        return " " + cardinalWords(n) + " ";
    if (n == 2000)
        return " two thousand ";
    if (n > 2000 && n < 2010)
        return " two thousand " + cardinalWords(n % 100) + " ";
    const auto rest = n % 100;
    if (rest == 0)
        return " " + cardinalWords(n / 100) + " hundred ";
    if (rest < 10)
        return " " + cardinalWords(n / 100) + " oh " + cardinalWords(rest) + " ";
    return " " + cardinalWords(n / 100) + " " + cardinalWords(rest) + " ";
}

std::string expandDollars(const std::string& amount) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t dot; (dot = amount.find('.', start)) != std::string::npos; start = dot + 1)
        pieces.push_back(amount.substr(start, dot - start));
    pieces.push_back(amount.substr(start));
    if (pieces.size() >= 3)
        return " " + amount + " dollars ";
    const auto dollars = integerOr(pieces[0], 0);
    const auto cents = pieces.size() > 1 ? integerOr(pieces[1], 0) : 0;
    const std::string centWord = cents == 1 ? "cent" : "cents";
    const std::string dollarWord = dollars == 1 ? "dollar" : "dollars";
    if (dollars != 0 && cents != 0)
        return " " + std::to_string(dollars) + " " + dollarWord + ", " + std::to_string(cents) + " " +
               centWord + " ";
    if (dollars != 0)
        return " " + std::to_string(dollars) + " " + dollarWord + " ";
    if (cents != 0)
        return " " + std::to_string(cents) + " " + centWord + " ";
    return " zero dollars ";
}

std::string expandFraction(std::int64_t numerator, std::int64_t denominator) {
    if (numerator == 1 && denominator == 2)
        return " one half ";
    if (numerator == 1 && denominator == 4)
        return " one quarter ";
    if (denominator == 4)
        return " " + cardinalWords(numerator) + " quarters ";
    if (denominator == 2)
        return " " + cardinalWords(numerator) + " halves ";
    return " " + cardinalWords(numerator) + " " + ordinalize(cardinalWords(denominator)) + " ";
}

struct NumberRule {
    Regex regex;
    std::function<std::string(const Captures&)> transform;
};

const std::vector<NumberRule>& numberRules() {
    static const std::vector<NumberRule> rules = [] {
        std::vector<NumberRule> made;
        made.push_back(
            {Regex("([0-9][0-9\\,]+[0-9])"), [](const Captures& c) { return removeAll(c[1], ','); }});
        made.push_back(
            {Regex("\u00A3([0-9\\,]*[0-9]+)"), [](const Captures& c) { return c[1] + " pounds"; }});
        made.push_back(
            {Regex("\\$([0-9\\.\\,]*[0-9]+)"), [](const Captures& c) { return expandDollars(c[1]); }});
        made.push_back({Regex("([0-9]+)/([0-9]+)"), [](const Captures& c) {
                            return expandFraction(integerOr(c[1], 0), integerOr(c[2], 1));
                        }});
        made.push_back({Regex("([0-9]+\\.[0-9]+)"), [](const Captures& c) {
                            return platform::unicode::replacingAll(c[1], ".", " point ");
                        }});
        made.push_back({Regex("([0-9\\.\\,]*[0-9]+%)"), [](const Captures& c) {
                            return platform::unicode::replacingAll(c[1], "%", " percent");
                        }});
        made.push_back(
            {Regex("[0-9]+(st|nd|rd|th)"), [](const Captures& c) { return " " + ordinalWords(c[0]) + " "; }});
        made.push_back({Regex("[0-9]+"), [](const Captures& c) { return expandNumber(integerOr(c[0], 0)); }});
        return made;
    }();
    return rules;
}

const std::vector<std::pair<Regex, std::string>>& abbreviationRules() {
    static const std::vector<std::pair<Regex, std::string>> rules = [] {
        std::vector<std::pair<Regex, std::string>> made;
        for (const auto& [abbreviation, replacement] : kAbbreviations)
            made.emplace_back(Regex("\\b" + std::string(abbreviation) + "\\b", true),
                              std::string(replacement));
        return made;
    }();
    return rules;
}

} // namespace

std::string mapPunctuations(std::string_view text) {
    std::string result(text);
    for (const auto& [from, to] : kPunctuation)
        result = platform::unicode::replacingAll(result, from, to);
    return result;
}

std::string normalize(std::string_view text) {
    std::string result(text);
    for (const auto& [regex, replacement] : abbreviationRules())
        result = replace(regex, result, [&replacement](const Captures&) { return replacement; });
    return normalizeNumbers(result);
}

std::string normalizeNumbers(std::string_view text) {
    std::string result(text);
    for (const auto& rule : numberRules())
        result = replace(rule.regex, result, rule.transform);
    return result;
}

std::string cardinalWords(std::int64_t n) {
    if (n < 0)
        return "minus " + cardinalWords(-n);
    if (n < 20)
        return std::string(kOnes[static_cast<std::size_t>(n)]);
    if (n < 100) {
        std::string words(kTens[static_cast<std::size_t>(n / 10)]);
        if (n % 10 != 0)
            words += "-" + std::string(kOnes[static_cast<std::size_t>(n % 10)]);
        return words;
    }
    if (n < 1000) {
        std::string words = std::string(kOnes[static_cast<std::size_t>(n / 100)]) + " hundred";
        if (n % 100 != 0)
            words += " " + cardinalWords(n % 100);
        return words;
    }
    std::vector<std::string> parts;
    for (const auto& [value, word] : kScales) {
        if (n >= value) {
            parts.push_back(cardinalWords(n / value) + " " + std::string(word));
            n %= value;
        }
    }
    if (n > 0)
        parts.push_back(cardinalWords(n));
    std::string words;
    for (const auto& part : parts)
        words += (words.empty() ? "" : ", ") + part;
    return words;
}

std::string ordinalWords(std::string_view text) {
    std::size_t end = 0;
    for (std::size_t offset = 0; offset < text.size();) {
        const auto decoded = platform::unicode::decodeScalar(text, offset);
        if (!platform::unicode::isNumber(decoded.scalar))
            break;
        offset += decoded.length;
        end = offset;
    }
    const auto n = parseDecimalInteger(text.substr(0, end));
    if (end == 0 || !n)
        return std::string(text);
    return ordinalize(cardinalWords(*n));
}

std::string ordinalize(std::string_view words) {
    const auto cut = words.find_last_of(" -");
    const std::string_view prefix =
        cut == std::string_view::npos ? std::string_view() : words.substr(0, cut + 1);
    const std::string_view last = cut == std::string_view::npos ? words : words.substr(cut + 1);
    std::string ordinal;
    for (const auto& [cardinal, exception] : kOrdinalExceptions)
        if (last == cardinal)
            ordinal = exception;
    if (ordinal.empty()) {
        if (last.ends_with('y'))
            ordinal = std::string(last.substr(0, last.size() - 1)) + "ieth";
        else
            ordinal = std::string(last) + "th";
    }
    return std::string(prefix) + ordinal;
}

} // namespace corvenna::LuxTtsEnglishNormalizer
