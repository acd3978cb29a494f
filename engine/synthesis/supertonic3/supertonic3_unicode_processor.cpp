#include "engine/synthesis/supertonic3/supertonic3_unicode_processor.h"

#include "engine/synthesis/supertonic3/supertonic3_constants.h"
#include "engine/synthesis/supertonic3/supertonic3_error.h"
#include "platform/unicode.h"

#include <algorithm>
#include <array>
#include <utility>

namespace corvenna {
namespace {

namespace unicode = platform::unicode;
using Pair = std::pair<std::string_view, std::string_view>;

constexpr std::array<Pair, 15> kSymbolReplacements{{
    {"\u2013", "-"},
    {"\u2014", "-"},
    {"_", " "},
    {"\u201C", "\""},
    {"\u201D", "\""},
    {"\u2018", "'"},
    {"\u2019", "'"},
    {"`", "'"},
    {"[", " "},
    {"]", " "},
    {"|", " "},
    {"/", " "},
    {"#", " "},
    {"\u2192", " "},
    {"\u2190", " "},
}};
constexpr std::array<std::string_view, 2> kDecorativeSymbols{"\u00A9", "\\"};
constexpr std::array<Pair, 3> kExpressionReplacements{{
    {"@", " at "},
    {"e.g.,", "for example, "},
    {"i.e.,", "that is, "},
}};
constexpr std::array<Pair, 7> kSpaceBeforePunctuation{{
    {" ,", ","},
    {" .", "."},
    {" !", "!"},
    {" ?", "?"},
    {" ;", ";"},
    {" :", ":"},
    {" '", "'"},
}};
constexpr std::u32string_view kSentenceFinal =
    U".!?;:,'\"\u201C\u201D\u2018\u2019)]}\u3002\u300D\u300F\u3011\u3009\u300B\u203A\u00BB";

bool dropped(char32_t scalar) {
    return (scalar >= 0x1F300 && scalar <= 0x1F64F) || (scalar >= 0x1F680 && scalar <= 0x1FAFF) ||
           (scalar >= 0x2600 && scalar <= 0x27BF) || (scalar >= 0x1F1E6 && scalar <= 0x1F1FF);
}

// Repeats until the pair is gone: three quotes become one.
void collapse(std::string& text, std::string_view pair, std::string_view single) {
    while (text.find(pair) != std::string::npos)
        text = unicode::replacingAll(text, pair, single);
}

const unicode::Regex& whitespaceRun() {
    static const unicode::Regex regex("\\s+");
    return regex;
}

std::string collapsedWhitespace(const std::string& text) {
    const std::u16string utf16 = unicode::toUtf16(text);
    const std::u16string_view view(utf16);
    std::u16string out;
    std::size_t start = 0;
    for (const auto& [begin, end] : whitespaceRun().matchesUtf16(view)) {
        out.append(view.substr(start, begin - start));
        out.push_back(u' ');
        start = end;
    }
    out.append(view.substr(start));
    return unicode::toUtf8(out);
}

} // namespace

std::string Supertonic3UnicodeProcessor::preprocess(std::string_view text, std::string_view lang) {
    std::u32string kept;
    for (const char32_t scalar : unicode::scalars(unicode::compatibilityDecomposed(text))) {
        if (!dropped(scalar))
            kept.push_back(scalar);
    }
    std::string out = unicode::fromScalars(kept);
    for (const auto& [from, to] : kSymbolReplacements)
        out = unicode::replacingAll(out, from, to);
    for (const std::string_view symbol : kDecorativeSymbols)
        out = unicode::replacingAll(out, symbol, "");
    for (const auto& [from, to] : kExpressionReplacements)
        out = unicode::replacingAll(out, from, to);
    for (const auto& [from, to] : kSpaceBeforePunctuation)
        out = unicode::replacingAll(out, from, to);
    collapse(out, "\"\"", "\"");
    collapse(out, "''", "'");
    out = std::string(unicode::trimmed(collapsedWhitespace(out)));
    if (!out.empty()) {
        const std::u32string scalars = unicode::scalars(out);
        if (kSentenceFinal.find(scalars.back()) == std::u32string_view::npos)
            out += ".";
    }
    const std::string language(lang);
    return "<" + language + ">" + out + "</" + language + ">";
}

std::vector<std::vector<std::vector<float>>>
Supertonic3UnicodeProcessor::mask(const std::vector<std::int64_t>& lengths, std::int64_t maxLen) {
    std::vector<std::vector<std::vector<float>>> rows;
    for (const std::int64_t length : lengths) {
        std::vector<float> row(static_cast<std::size_t>(std::max<std::int64_t>(maxLen, 0)), 0.0f);
        std::fill_n(row.begin(), std::clamp<std::int64_t>(length, 0, maxLen), 1.0f);
        rows.push_back({std::move(row)});
    }
    return rows;
}

Supertonic3UnicodeProcessor::Encoded
Supertonic3UnicodeProcessor::encode(const std::vector<std::string>& texts,
                                    const std::vector<std::string>& languages) const {
    if (texts.size() != languages.size())
        throw Supertonic3Error::inferenceFailed("unicode_processor",
                                                std::to_string(texts.size()) + " texts but " +
                                                    std::to_string(languages.size()) + " languages");
    std::vector<std::u32string> wrapped;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (!Supertonic3Constants::isAvailableLanguage(languages[i]))
            throw Supertonic3Error::unsupportedLanguage(languages[i]);
        const std::string normalized = preprocess(texts[i], languages[i]);
        if (normalized.size() == 2 * languages[i].size() + 5) // only the two tags
            throw Supertonic3Error::emptyText();
        wrapped.push_back(unicode::scalars(normalized));
    }
    Encoded encoded;
    std::vector<std::int64_t> lengths;
    for (const std::u32string& scalars : wrapped) {
        const std::size_t n = std::min<std::size_t>(scalars.size(), rowLength);
        std::vector<std::int64_t> row(rowLength, 0);
        for (std::size_t j = 0; j < n; ++j) {
            const auto value = static_cast<std::size_t>(scalars[j]);
            row[j] = value < indexer_.size() ? indexer_[value] : -1;
        }
        encoded.ids.push_back(std::move(row));
        lengths.push_back(static_cast<std::int64_t>(n));
    }
    encoded.mask = mask(lengths, rowLength);
    return encoded;
}

} // namespace corvenna
