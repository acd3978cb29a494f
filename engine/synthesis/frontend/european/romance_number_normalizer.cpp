#include "engine/synthesis/frontend/european/romance_number_normalizer.h"

#include "engine/foundation/decimal_integer.h"
#include "engine/synthesis/frontend/built_in_pattern.h"
#include "platform/unicode.h"

#include <array>
#include <vector>

namespace corvenna::RomanceNumberNormalizer {
namespace {

namespace unicode = platform::unicode;

constexpr std::array<std::string_view, 30> kSpanishUnits{
    "cero",         "un",          "dos",        "tres",        "cuatro",     "cinco",
    "seis",         "siete",       "ocho",       "nueve",       "diez",       "once",
    "doce",         "trece",       "catorce",    "quince",      "dieciséis",  "diecisiete",
    "dieciocho",    "diecinueve",  "veinte",     "veintiún",    "veintidós",  "veintitrés",
    "veinticuatro", "veinticinco", "veintiséis", "veintisiete", "veintiocho", "veintinueve"};
constexpr std::array<std::string_view, 10> kSpanishTens{
    "", "", "", "treinta", "cuarenta", "cincuenta", "sesenta", "setenta", "ochenta", "noventa"};
constexpr std::array<std::string_view, 10> kSpanishHundreds{
    "",           "ciento",      "doscientos",  "trescientos", "cuatrocientos",
    "quinientos", "seiscientos", "setecientos", "ochocientos", "novecientos"};
constexpr std::array<std::string_view, 20> kFrenchUnits{
    "zéro", "un",   "deux",  "trois",  "quatre",   "cinq",   "six",   "sept",     "huit",     "neuf",
    "dix",  "onze", "douze", "treize", "quatorze", "quinze", "seize", "dix-sept", "dix-huit", "dix-neuf"};
constexpr std::array<std::string_view, 7> kFrenchTens{"",         "",          "vingt",   "trente",
                                                      "quarante", "cinquante", "soixante"};

constexpr std::int64_t kLargestReadable = 999'999'999'999;

struct Words {
    std::string_view groupSeparator; // a character class of the patterns
    std::string_view percentSuffix;
    std::string_view decimalSeparator;
    std::string_view zero;
    std::string_view percent;
};

const Words& wordsOf(Language language) {
    static const Words spanishWords{"[.]", "%?", "coma", "cero", " por ciento"};
    static const Words frenchWords{"[.\\u00A0\\u202F ]", "(?:[\\u00A0\\u202F ]?%)?", "virgule", "zéro",
                                   " pour cent"};
    return language == Language::spanish ? spanishWords : frenchWords;
}

std::string numberPattern(const Words& words) {
    return "\\d{1,3}(?:" + std::string(words.groupSeparator) + "\\d{3})+(?:,\\d+)?" +
           std::string(words.percentSuffix) + "|\\d+(?:[,.]\\d+)?" + std::string(words.percentSuffix);
}

const unicode::Regex& numberRegex(Language language) {
    static const unicode::Regex spanishRegex =
        builtInPattern(numberPattern(wordsOf(Language::spanish)).c_str());
    static const unicode::Regex frenchRegex =
        builtInPattern(numberPattern(wordsOf(Language::french)).c_str());
    return language == Language::spanish ? spanishRegex : frenchRegex;
}

const unicode::Regex& groupedRegex(Language language) {
    static const unicode::Regex spanishRegex = builtInPattern(
        ("^\\d{1,3}(" + std::string(wordsOf(Language::spanish).groupSeparator) + "\\d{3})+$").c_str());
    static const unicode::Regex frenchRegex = builtInPattern(
        ("^\\d{1,3}(" + std::string(wordsOf(Language::french).groupSeparator) + "\\d{3})+$").c_str());
    return language == Language::spanish ? spanishRegex : frenchRegex;
}

std::string joinedCharacters(std::string_view text) {
    std::string out;
    for (std::string_view character : unicode::characters(text)) {
        if (!out.empty())
            out += ' ';
        out += character;
    }
    return out;
}

std::string numericCharacters(std::string_view text) {
    std::string out;
    for (std::string_view character : unicode::characters(text)) {
        if (unicode::isNumber(character))
            out += character;
    }
    return out;
}

std::string wordsOfNumber(std::int64_t n, Language language) {
    return language == Language::spanish ? spanish(n) : french(n);
}

std::string read(std::string_view match, Language language) {
    const Words& words = wordsOf(language);
    std::string_view number = match;
    bool percent = false;
    if (number.ends_with('%')) {
        number.remove_suffix(1);
        // Trailing blanks, the no-break ones included.
        while (!number.empty()) {
            const auto last = unicode::lastCharacters(number, 1);
            if (!unicode::isWhitespace(last))
                break;
            number.remove_suffix(last.size());
        }
        percent = true;
    }
    std::string_view integer = number;
    std::optional<std::string_view> fraction;
    if (const auto comma = number.find(','); comma != std::string_view::npos) {
        integer = number.substr(0, comma);
        fraction = number.substr(comma + 1);
    } else if (!groupedRegex(language).fullMatch(number)) {
        if (const auto dot = number.find('.'); dot != std::string_view::npos) {
            integer = number.substr(0, dot);
            fraction = number.substr(dot + 1);
        }
    }
    const auto value = parseDecimalInteger(numericCharacters(integer));
    if (!value || *value > kLargestReadable || *value < 0)
        return joinedCharacters(match);
    std::string out = wordsOfNumber(*value, language);
    if (fraction && !fraction->empty()) {
        std::vector<std::string> fractionWords;
        std::size_t zeros = 0;
        while (zeros < fraction->size() && (*fraction)[zeros] == '0') {
            fractionWords.emplace_back(words.zero);
            ++zeros;
        }
        const std::string_view rest = fraction->substr(zeros);
        if (!rest.empty()) {
            if (const auto restValue = parseDecimalInteger(rest); restValue && *restValue >= 0)
                fractionWords.push_back(wordsOfNumber(*restValue, language));
        }
        out += " ";
        out += words.decimalSeparator;
        out += " ";
        for (std::size_t i = 0; i < fractionWords.size(); ++i) {
            if (i > 0)
                out += ' ';
            out += fractionWords[i];
        }
    }
    if (percent)
        out += words.percent;
    return out;
}

std::string spanishBelowThousand(std::int64_t n) {
    if (n == 100)
        return "cien";
    std::vector<std::string> words;
    if (n >= 100)
        words.emplace_back(kSpanishHundreds[static_cast<std::size_t>(n / 100)]);
    const std::int64_t rest = n % 100;
    if (n == 0 || rest > 0) {
        if (rest <= 29) {
            words.emplace_back(kSpanishUnits[static_cast<std::size_t>(rest)]);
        } else {
            std::string tens(kSpanishTens[static_cast<std::size_t>(rest / 10)]);
            if (rest % 10 != 0)
                tens += " y " + std::string(kSpanishUnits[static_cast<std::size_t>(rest % 10)]);
            words.push_back(std::move(tens));
        }
    }
    std::string out;
    for (const auto& word : words)
        out += (out.empty() ? "" : " ") + word;
    return out;
}

std::string frenchBelowHundred(std::int64_t n) {
    const std::int64_t tens = n / 10;
    const std::int64_t units = n % 10;
    auto unit = [](std::int64_t i) { return std::string(kFrenchUnits[static_cast<std::size_t>(i)]); };
    if (n <= 19)
        return unit(n);
    if (tens == 9)
        return "quatre-vingt-" + unit(10 + units);
    if (tens == 8)
        return units == 0 ? "quatre-vingts" : "quatre-vingt-" + unit(units);
    if (tens == 7)
        return units == 1 ? "soixante et onze" : "soixante-" + unit(10 + units);
    const std::string tensWord(kFrenchTens[static_cast<std::size_t>(tens)]);
    if (units == 1)
        return tensWord + " et un";
    if (units == 0)
        return tensWord;
    return tensWord + "-" + unit(units);
}

std::string frenchBelowThousand(std::int64_t n) {
    const std::int64_t rest = n % 100;
    std::vector<std::string> words;
    if (n >= 100 && n <= 199)
        words.emplace_back("cent");
    else if (n >= 200)
        words.push_back(std::string(kFrenchUnits[static_cast<std::size_t>(n / 100)]) +
                        (rest != 0 ? " cent" : " cents"));
    if (n == 0 || rest > 0)
        words.push_back(frenchBelowHundred(rest));
    std::string out;
    for (const auto& word : words)
        out += (out.empty() ? "" : " ") + word;
    return out;
}

} // namespace

std::string spanish(std::int64_t n) {
    if (n < 1000)
        return spanishBelowThousand(n);
    if (n < 1'000'000) {
        const std::int64_t thousands = n / 1000;
        std::string out = thousands == 1 ? "mil" : spanishBelowThousand(thousands) + " mil";
        if (n % 1000 != 0)
            out += " " + spanishBelowThousand(n % 1000);
        return out;
    }
    const std::int64_t millions = n / 1'000'000;
    std::string out = millions == 1 ? "un millón" : spanish(millions) + " millones";
    if (n % 1'000'000 != 0)
        out += " " + spanish(n % 1'000'000);
    return out;
}

std::string french(std::int64_t n) {
    if (n < 1000)
        return frenchBelowThousand(n);
    if (n < 1'000'000) {
        const std::int64_t thousands = n / 1000;
        const std::int64_t rest = n % 1000;
        std::string out = thousands == 1 ? "mille" : frenchBelowThousand(thousands) + " mille";
        if (rest != 0)
            out += thousands == 1 && rest == 1 ? " et un" : " " + frenchBelowThousand(rest);
        return out;
    }
    if (n < 1'000'000'000) {
        const std::int64_t millions = n / 1'000'000;
        std::string out = millions == 1 ? "un million" : french(millions) + " millions";
        if (n % 1'000'000 != 0)
            out += " " + french(n % 1'000'000);
        return out;
    }
    const std::int64_t milliards = n / 1'000'000'000;
    std::string out = milliards == 1 ? "un milliard" : french(milliards) + " milliards";
    if (n % 1'000'000'000 != 0)
        out += " " + french(n % 1'000'000'000);
    return out;
}

std::string normalize(std::string_view rawText, Language language) {
    const std::string valid = unicode::withInvalidUtf8Replaced(rawText);
    const std::u16string text = unicode::toUtf16(valid);
    const auto matches = numberRegex(language).matchGroupsUtf16(text);
    if (matches.empty())
        return valid;
    std::u16string out;
    out.reserve(text.size() * 2);
    std::size_t copied = 0;
    for (const auto& match : matches) {
        const auto [begin, end] = *match.groups[0];
        out.append(std::u16string_view(text).substr(copied, begin - copied));
        out += unicode::toUtf16(
            read(unicode::toUtf8(std::u16string_view(text).substr(begin, end - begin)), language));
        copied = end;
    }
    out.append(std::u16string_view(text).substr(copied));
    return unicode::toUtf8(out);
}

} // namespace corvenna::RomanceNumberNormalizer
