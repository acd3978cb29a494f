#include "engine/asr/engines/token_piece_text.h"

#include "engine/foundation/horizontal_whitespace.h"

#include <algorithm>
#include <string_view>

namespace corvenna {

std::string joinTokenPieces(std::span<const int> ids, const TokenVocabulary& vocabulary) {
    constexpr std::string_view mark = "\xE2\x96\x81"; // U+2581
    std::string joined;
    for (const int id : ids) {
        if (const auto found = vocabulary.find(id); found != vocabulary.end())
            joined += found->second;
    }
    std::string text;
    text.reserve(joined.size());
    for (std::size_t i = 0; i < joined.size();) {
        if (std::string_view(joined).substr(i, mark.size()) == mark) {
            text += ' ';
            i += mark.size();
        } else {
            text += joined[i++];
        }
    }
    return std::string(trimmingHorizontalWhitespace(text));
}

BracketedTags separateBracketedTags(std::string_view raw) {
    BracketedTags result;
    std::size_t copied = 0;
    for (std::size_t i = 0; i + 1 < raw.size();) {
        if (raw[i] != '<' || raw[i + 1] != '|') {
            ++i;
            continue;
        }
        const std::size_t bar = raw.find('|', i + 2);
        if (bar == std::string_view::npos || bar + 1 >= raw.size() || raw[bar + 1] != '>') {
            ++i;
            continue;
        }
        result.text.append(raw.substr(copied, i - copied));
        result.tags.emplace_back(raw.substr(i + 2, bar - i - 2));
        i = bar + 2;
        copied = i;
    }
    result.text.append(raw.substr(std::min(copied, raw.size())));
    return result;
}

} // namespace corvenna
