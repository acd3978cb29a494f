#include "engine/asr/engines/token_piece_text.h"

#include "engine/foundation/horizontal_whitespace.h"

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

} // namespace corvenna
