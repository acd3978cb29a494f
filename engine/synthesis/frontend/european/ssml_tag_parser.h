#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvenna {

// One recognised SSML element: phoneme, sub or say-as.
struct SSMLParsedTag {
    struct Phoneme {
        std::string alphabet; // "ipa" when the element names none
        std::string ph;
        std::string content;
        friend bool operator==(const Phoneme&, const Phoneme&) = default;
    };
    struct Sub {
        std::string alias;
        std::string content;
        friend bool operator==(const Sub&, const Sub&) = default;
    };
    struct SayAs {
        std::string interpretAs;
        std::optional<std::string> format;
        std::string content;
        friend bool operator==(const SayAs&, const SayAs&) = default;
    };
    using TagType = std::variant<Phoneme, Sub, SayAs>;

    TagType type;
    // The whole element, from its "<" to the end of its closing tag, as UTF-8 byte offsets [begin, end) in
    // the text (after invalid UTF-8 became U+FFFD, which leaves valid text as it is).
    std::size_t begin = 0;
    std::size_t end = 0;

    friend bool operator==(const SSMLParsedTag&, const SSMLParsedTag&) = default;
};

// Finds the elements <phoneme …>…</phoneme>, <sub …>…</sub> and <say-as …>…</say-as> (names in any case, at
// least one blank and one attribute character after the name, no "<" in the content, no nesting). A required
// attribute that is missing (ph, alias, interpret-as) leaves the element unrecognised. Everything else is
// plain text to this parser: there is no XML, no entity and no nesting.
namespace SSMLTagParser {

// The elements ordered by their start, the last element of the text first.
std::vector<SSMLParsedTag> parse(std::string_view text);

// Calls visit with each recognised element of valid UTF-8 text in text order. One linear scan: a name that is
// never closed costs no rescanning.
void forEachElement(std::string_view text, const std::function<void(SSMLParsedTag&&)>& visit);

} // namespace SSMLTagParser

} // namespace corvenna
