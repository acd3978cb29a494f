#include "engine/synthesis/frontend/european/say_as_interpreter.h"

#include "engine/foundation/decimal_integer.h"
#include "engine/foundation/horizontal_whitespace.h"
#include "engine/synthesis/frontend/built_in_pattern.h"
#include "platform/number_spell_out.h"
#include "platform/unicode.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace corvenna::SayAsInterpreter {
namespace {

namespace unicode = platform::unicode;

constexpr std::array<std::string_view, 20> kOrdinalWords{
    "",           "first",     "second",    "third",       "fourth",     "fifth",     "sixth",
    "seventh",    "eighth",    "ninth",     "tenth",       "eleventh",   "twelfth",   "thirteenth",
    "fourteenth", "fifteenth", "sixteenth", "seventeenth", "eighteenth", "nineteenth"};

constexpr std::array<std::string_view, 10> kDigitWords{"zero", "one", "two",   "three", "four",
                                                       "five", "six", "seven", "eight", "nine"};

constexpr std::array<std::string_view, 13> kMonthNames{
    "",     "January", "February",  "March",   "April",    "May",     "June",
    "July", "August",  "September", "October", "November", "December"};

const unicode::Regex& digitPattern() {
    static const unicode::Regex regex = builtInPattern("\\d+");
    return regex;
}

const unicode::Regex& minutePattern() {
    static const unicode::Regex regex = builtInPattern("(\\d+)'");
    return regex;
}

const unicode::Regex& secondPattern() {
    static const unicode::Regex regex = builtInPattern("(\\d+)\\\"");
    return regex;
}

// The characters whose first scalar has a numeric type, and with keepHyphens every "-" too.
std::string numericCharacters(std::string_view text, bool keepHyphens) {
    std::string out;
    for (std::string_view character : unicode::characters(text)) {
        if (unicode::isNumber(character) || (keepHyphens && character == "-"))
            out += character;
    }
    return out;
}

// The cardinal words of n; the decimal digits when the spell-out rules give nothing.
std::string cardinalWords(std::int64_t n) {
    std::string words = platform::spelledOutInEnglish(n);
    return words.empty() ? std::to_string(n) : words;
}

bool replaceSuffix(std::string& words, std::string_view suffix, std::string_view replacement) {
    if (!words.ends_with(suffix))
        return false;
    words.replace(words.size() - suffix.size(), suffix.size(), replacement);
    return true;
}

std::string addOrdinalSuffix(std::string words, std::int64_t n) {
    const std::int64_t lastTwo = n % 100;
    if (lastTwo == 11 || lastTwo == 12 || lastTwo == 13) {
        const auto space = words.rfind(' ');
        const std::size_t start = space == std::string::npos ? 0 : space + 1;
        words.replace(start, std::string::npos, kOrdinalWords[static_cast<std::size_t>(lastTwo)]);
        return words;
    }
    bool done = false;
    switch (n % 10) {
    case 0:
        done = replaceSuffix(words, "y", "ieth");
        break;
    case 1:
        done = replaceSuffix(words, "one", "first");
        break;
    case 2:
        done = replaceSuffix(words, "two", "second");
        break;
    case 3:
        done = replaceSuffix(words, "three", "third");
        break;
    case 5:
        done = replaceSuffix(words, "five", "fifth");
        break;
    case 8:
        done = replaceSuffix(words, "eight", "eighth");
        break;
    case 9:
        done = replaceSuffix(words, "nine", "ninth");
        break;
    default:
        break;
    }
    if (!done)
        words += "th";
    return words;
}

std::string ordinalWord(std::int64_t n) {
    if (n >= 1 && n <= 19)
        return std::string(kOrdinalWords[static_cast<std::size_t>(n)]);
    const std::string words = platform::spelledOutInEnglish(n);
    if (words.empty())
        return std::to_string(n) + "th";
    return addOrdinalSuffix(words, n);
}

std::string yearWords(std::int64_t n) {
    if (n < 1000 || n > 9999)
        return cardinalWords(n);
    const std::int64_t century = n / 100;
    const std::int64_t rest = n % 100;
    if (rest == 0)
        return n == 2000 ? "two thousand" : cardinalWords(century) + " hundred";
    if (n >= 2001 && n <= 2009)
        return "two thousand " + cardinalWords(rest);
    if (rest <= 9)
        return cardinalWords(century) + " oh " + cardinalWords(rest);
    return cardinalWords(century) + " " + cardinalWords(rest);
}

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& word : words) {
        if (!out.empty())
            out += ' ';
        out += word;
    }
    return out;
}

std::vector<std::string_view> splitDroppingEmpty(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = text.find(separator, start);
        const auto piece =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!piece.empty())
            pieces.push_back(piece);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return pieces;
}

std::string interpretCharacters(std::string_view content) {
    std::string out;
    for (std::string_view character : unicode::characters(content)) {
        if (!out.empty())
            out += ' ';
        out += character;
    }
    return out;
}

std::string interpretCardinal(std::string_view content) {
    const auto value = parseDecimalInteger(numericCharacters(content, true));
    if (!value)
        return std::string(content);
    const std::string words = platform::spelledOutInEnglish(*value);
    return words.empty() ? std::string(content) : words;
}

std::string interpretOrdinal(std::string_view content) {
    const auto value = parseDecimalInteger(numericCharacters(content, false));
    return value ? ordinalWord(*value) : std::string(content);
}

std::string interpretDigits(std::string_view content) {
    std::vector<std::string> words;
    for (std::string_view character : unicode::characters(content)) {
        const auto value = parseDecimalInteger(character);
        if (value && *value >= 0 && *value <= 9)
            words.emplace_back(kDigitWords[static_cast<std::size_t>(*value)]);
    }
    return joined(words);
}

// The regular expressions count in UTF-16 code units; group 1 of the first match, as UTF-8.
std::optional<std::string> firstGroup(const unicode::Regex& regex, const std::u16string& text) {
    const auto match = regex.firstMatchUtf16(text);
    if (!match || match->groups.size() < 2 || !match->groups[1])
        return std::nullopt;
    const auto [begin, end] = *match->groups[1];
    return unicode::toUtf8(std::u16string_view(text).substr(begin, end - begin));
}

std::string interpretDate(std::string_view content, std::optional<std::string_view> format) {
    const std::u16string text = unicode::toUtf16(content);
    std::vector<std::int64_t> components;
    for (const auto& match : digitPattern().matchGroupsUtf16(text)) {
        const auto [begin, end] = *match.groups[0];
        if (const auto value =
                parseDecimalInteger(unicode::toUtf8(std::u16string_view(text).substr(begin, end - begin))))
            components.push_back(*value);
    }
    if (components.empty())
        return std::string(content);
    const std::string order = format ? unicode::lowercased(*format) : "mdy";
    // One letter per component, in order: 'm' the month's name, 'd' the ordinal day, 'y' the year.
    std::string_view fields = "mdy";
    for (std::string_view known : {"dmy", "ymd", "md", "dm", "y", "m", "d"}) {
        if (order == known)
            fields = known;
    }
    if (components.size() < fields.size())
        return std::string(content);
    std::vector<std::string> words;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::int64_t value = components[i];
        switch (fields[i]) {
        case 'm':
            if (value < 1 || value > 12)
                return std::string(content);
            words.emplace_back(kMonthNames[static_cast<std::size_t>(value)]);
            break;
        case 'd':
            words.push_back(ordinalWord(value));
            break;
        default:
            words.push_back(yearWords(value));
            break;
        }
    }
    return joined(words);
}

std::string interpretDuration(std::string_view content) {
    const std::u16string text = unicode::toUtf16(content);
    auto amount = [&](const unicode::Regex& regex) -> std::int64_t {
        const auto digits = firstGroup(regex, text);
        const auto value = digits ? parseDecimalInteger(*digits) : std::nullopt;
        return value.value_or(0);
    };
    std::vector<std::string> parts;
    if (const std::int64_t minutes = amount(minutePattern()); minutes >= 1)
        parts.push_back(cardinalWords(minutes) + (minutes == 1 ? " minute" : " minutes"));
    if (const std::int64_t seconds = amount(secondPattern()); seconds >= 1)
        parts.push_back(cardinalWords(seconds) + (seconds == 1 ? " second" : " seconds"));
    return parts.empty() ? std::string(content) : joined(parts);
}

std::string interpretClockTime(std::string_view content) {
    std::vector<std::int64_t> numbers;
    for (std::string_view piece : splitDroppingEmpty(content, ':')) {
        if (const auto value = parseDecimalInteger(trimmingHorizontalWhitespace(piece)))
            numbers.push_back(*value);
    }
    if (numbers.size() < 2)
        return std::string(content);
    const std::int64_t hour = numbers[0];
    const std::int64_t minute = numbers[1];
    if (minute == 0)
        return cardinalWords(hour) + " o'clock";
    if (minute >= 1 && minute <= 9)
        return cardinalWords(hour) + " oh " + cardinalWords(minute);
    return cardinalWords(hour) + " " + cardinalWords(minute);
}

std::string interpretTime(std::string_view content) {
    if (content.find('\'') != std::string_view::npos || content.find('"') != std::string_view::npos)
        return interpretDuration(content);
    if (content.find(':') != std::string_view::npos)
        return interpretClockTime(content);
    return std::string(content);
}

std::string spellFraction(std::int64_t numerator, std::int64_t denominator) {
    if (denominator == 2)
        return numerator == 1 ? "one half" : cardinalWords(numerator) + " halves";
    if (denominator == 4)
        return numerator == 1 ? "one quarter" : cardinalWords(numerator) + " quarters";
    return cardinalWords(numerator) + " " + ordinalWord(denominator) + (numerator == 1 ? "" : "s");
}

std::optional<std::string> parseFractionPart(std::string_view text) {
    const auto pieces = splitDroppingEmpty(text, '/');
    if (pieces.size() != 2)
        return std::nullopt;
    const auto numerator = parseDecimalInteger(trimmingHorizontalWhitespace(pieces[0]));
    const auto denominator = parseDecimalInteger(trimmingHorizontalWhitespace(pieces[1]));
    if (!numerator || !denominator || *denominator < 1)
        return std::nullopt;
    return spellFraction(*numerator, *denominator);
}

std::string interpretFraction(std::string_view content) {
    std::string spaced(content);
    std::replace(spaced.begin(), spaced.end(), '+', ' ');
    const auto pieces = splitDroppingEmpty(spaced, ' ');
    if (pieces.size() == 2) {
        const auto whole = parseDecimalInteger(pieces[0]);
        const auto fraction = parseFractionPart(pieces[1]);
        if (whole && fraction)
            return cardinalWords(*whole) + " and " + *fraction;
    }
    return parseFractionPart(content).value_or(std::string(content));
}

} // namespace

std::string interpret(std::string_view rawContent, std::string_view rawInterpretAs,
                      std::optional<std::string_view> rawFormat) {
    const std::string content = unicode::withInvalidUtf8Replaced(rawContent);
    const std::string lowered = unicode::lowercased(unicode::withInvalidUtf8Replaced(rawInterpretAs));
    const std::string_view type = trimmingHorizontalWhitespace(lowered);
    const std::string_view trimmed = trimmingHorizontalWhitespace(content);
    std::optional<std::string> format;
    if (rawFormat)
        format = unicode::withInvalidUtf8Replaced(*rawFormat);

    if (type == "characters" || type == "spell-out")
        return interpretCharacters(trimmed);
    if (type == "cardinal" || type == "number")
        return interpretCardinal(trimmed);
    if (type == "ordinal")
        return interpretOrdinal(trimmed);
    if (type == "year") {
        const auto value = parseDecimalInteger(numericCharacters(trimmed, false));
        return value ? yearWords(*value) : content;
    }
    if (type == "digits")
        return interpretDigits(trimmed);
    if (type == "date")
        return interpretDate(trimmed, format);
    if (type == "time")
        return interpretTime(trimmed);
    if (type == "telephone")
        return interpretDigits(numericCharacters(trimmed, false));
    if (type == "fraction")
        return interpretFraction(trimmed);
    return content;
}

} // namespace corvenna::SayAsInterpreter
