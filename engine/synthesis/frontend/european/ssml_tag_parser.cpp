#include "engine/synthesis/frontend/european/ssml_tag_parser.h"

#include "engine/synthesis/frontend/built_in_pattern.h"
#include "platform/unicode.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace corvenna::SSMLTagParser {
namespace {

namespace unicode = platform::unicode;

enum class Element { phoneme, sub, sayAs };

struct Name {
    Element element;
    std::string_view text;
};

constexpr std::array<Name, 3> kNames{
    {{Element::phoneme, "phoneme"}, {Element::sub, "sub"}, {Element::sayAs, "say-as"}}};

const unicode::Regex& attributePattern(std::string_view name) {
    constexpr unicode::RegexOptions kOptions{.caseInsensitive = true};
    static const unicode::Regex ph = builtInPattern("\\bph\\s*=\\s*[\"']([^\"']*)[\"']", kOptions);
    static const unicode::Regex alphabet =
        builtInPattern("\\balphabet\\s*=\\s*[\"']([^\"']*)[\"']", kOptions);
    static const unicode::Regex alias = builtInPattern("\\balias\\s*=\\s*[\"']([^\"']*)[\"']", kOptions);
    static const unicode::Regex interpretAs =
        builtInPattern("\\binterpret-as\\s*=\\s*[\"']([^\"']*)[\"']", kOptions);
    static const unicode::Regex format = builtInPattern("\\bformat\\s*=\\s*[\"']([^\"']*)[\"']", kOptions);
    if (name == "ph")
        return ph;
    if (name == "alphabet")
        return alphabet;
    if (name == "alias")
        return alias;
    if (name == "interpret-as")
        return interpretAs;
    return format;
}

// Group 1 of the attribute's first match in the attribute text, or none.
std::optional<std::string> attribute(const std::u16string& attributes, std::string_view name) {
    const auto match = attributePattern(name).firstMatchUtf16(attributes);
    if (!match || match->groups.size() < 2 || !match->groups[1])
        return std::nullopt;
    const auto [begin, end] = *match->groups[1];
    return unicode::toUtf8(std::u16string_view(attributes).substr(begin, end - begin));
}

// Matches the name case-insensitively at `at` as ICU's case folding does: each letter in either case, and "s"
// also as U+017F LATIN SMALL LETTER LONG S. Returns the offset after the name.
std::optional<std::size_t> matchName(std::string_view text, std::size_t at, std::string_view name) {
    for (char letter : name) {
        if (at >= text.size())
            return std::nullopt;
        const char c = text[at];
        if (c == letter || (c >= 'A' && c <= 'Z' && c - 'A' + 'a' == letter)) {
            ++at;
        } else if (letter == 's' && text.substr(at, 2) == "\u017F") {
            at += 2;
        } else {
            return std::nullopt;
        }
    }
    return at;
}

// The first position of `c` at or after `from`; the answers of earlier calls are kept, since every scan asks
// from positions that only grow, so no byte is searched twice.
class NextOf {
public:
    NextOf(std::string_view text, char c) : text_(text), c_(c) {}

    std::size_t from(std::size_t at) {
        if (known_ != std::string_view::npos && known_ >= at && searchedFrom_ <= at)
            return known_;
        if (exhaustedFrom_ <= at)
            return std::string_view::npos;
        const auto found = text_.find(c_, at);
        searchedFrom_ = at;
        known_ = found;
        if (found == std::string_view::npos)
            exhaustedFrom_ = std::min(exhaustedFrom_, at);
        return found;
    }

private:
    std::string_view text_;
    char c_;
    std::size_t known_ = std::string_view::npos;
    std::size_t searchedFrom_ = 0;
    std::size_t exhaustedFrom_ = std::string_view::npos;
};

struct RawMatch {
    std::size_t begin;
    std::size_t attributesBegin;
    std::size_t attributesEnd;
    std::size_t contentBegin;
    std::size_t contentEnd;
    std::size_t end;
};

// What ICU finds for "<name\s+([^>]+)>([^<]*)</name>" (case-insensitive) when it tries the match at `at`.
std::optional<RawMatch> matchAt(std::string_view text, std::size_t at, std::string_view name,
                                NextOf& nextGreater, NextOf& nextLess) {
    const auto afterName = matchName(text, at + 1, name);
    if (!afterName)
        return std::nullopt;
    // \s+ takes every blank; when a ">" follows at once it gives its last blank back to [^>]+.
    std::size_t blanksEnd = *afterName;
    std::size_t lastBlank = blanksEnd;
    std::size_t blanks = 0;
    while (blanksEnd < text.size()) {
        const auto [scalar, length] = unicode::decodeScalar(text, blanksEnd);
        if (!unicode::isWhitespace(scalar))
            break;
        lastBlank = blanksEnd;
        blanksEnd += length;
        ++blanks;
    }
    if (blanks == 0)
        return std::nullopt;
    const std::size_t greater = nextGreater.from(blanksEnd);
    if (greater == std::string_view::npos)
        return std::nullopt;
    std::size_t attributesBegin = blanksEnd;
    if (greater == blanksEnd) {
        if (blanks < 2)
            return std::nullopt;
        attributesBegin = lastBlank;
    }
    const std::size_t less = nextLess.from(greater + 1);
    if (less == std::string_view::npos || text.substr(less, 2) != "</")
        return std::nullopt;
    const auto closingName = matchName(text, less + 2, name);
    if (!closingName || *closingName >= text.size() || text[*closingName] != '>')
        return std::nullopt;
    return RawMatch{at, attributesBegin, greater, greater + 1, less, *closingName + 1};
}

std::optional<SSMLParsedTag> recognise(std::string_view text, Element element, const RawMatch& match) {
    const std::u16string attributes =
        unicode::toUtf16(text.substr(match.attributesBegin, match.attributesEnd - match.attributesBegin));
    std::string content(text.substr(match.contentBegin, match.contentEnd - match.contentBegin));
    SSMLParsedTag tag{SSMLParsedTag::Sub{}, match.begin, match.end};
    switch (element) {
    case Element::phoneme: {
        auto ph = attribute(attributes, "ph");
        if (!ph)
            return std::nullopt;
        tag.type = SSMLParsedTag::Phoneme{attribute(attributes, "alphabet").value_or("ipa"), std::move(*ph),
                                          std::move(content)};
        break;
    }
    case Element::sub: {
        auto alias = attribute(attributes, "alias");
        if (!alias)
            return std::nullopt;
        tag.type = SSMLParsedTag::Sub{std::move(*alias), std::move(content)};
        break;
    }
    case Element::sayAs: {
        auto interpretAs = attribute(attributes, "interpret-as");
        if (!interpretAs)
            return std::nullopt;
        tag.type = SSMLParsedTag::SayAs{std::move(*interpretAs), attribute(attributes, "format"),
                                        std::move(content)};
        break;
    }
    }
    return tag;
}

} // namespace

void forEachElement(std::string_view text, const std::function<void(SSMLParsedTag&&)>& visit) {
    // Elements of different names never overlap (an element needs its own closing tag where another's would
    // stand), so one scan that tries the three names at each "<" finds what three scans, one per name, find.
    NextOf nextGreater(text, '>');
    NextOf nextLess(text, '<');
    std::size_t at = text.find('<');
    while (at != std::string_view::npos) {
        std::size_t resume = at + 1;
        for (const Name& name : kNames) {
            const auto match = matchAt(text, at, name.text, nextGreater, nextLess);
            if (!match)
                continue;
            // Even an element that is not recognised for a missing attribute was matched by its pattern, and
            // the pattern's next search starts after it.
            resume = match->end;
            if (auto tag = recognise(text, name.element, *match))
                visit(std::move(*tag));
            break;
        }
        at = text.find('<', resume);
    }
}

std::vector<SSMLParsedTag> parse(std::string_view rawText) {
    const std::string text = unicode::withInvalidUtf8Replaced(rawText);
    std::vector<SSMLParsedTag> tags;
    forEachElement(text, [&](SSMLParsedTag&& tag) { tags.push_back(std::move(tag)); });
    std::reverse(tags.begin(), tags.end());
    return tags;
}

} // namespace corvenna::SSMLTagParser
