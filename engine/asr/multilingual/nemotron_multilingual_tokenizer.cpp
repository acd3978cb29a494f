#include "engine/asr/multilingual/nemotron_multilingual_tokenizer.h"

#include <utility>
#include <vector>

namespace corvenna {

NemotronMultilingualTokenizer::NemotronMultilingualTokenizer(const std::filesystem::path& vocabPath,
                                                             std::set<std::int64_t> langTagTokenIds)
    : base_(vocabPath), langTagTokenIds_(std::move(langTagTokenIds)) {}

NemotronMultilingualDecoded NemotronMultilingualTokenizer::decode(std::span<const std::int64_t> ids) const {
    NemotronMultilingualDecoded decoded;
    std::vector<std::int64_t> kept;
    kept.reserve(ids.size());
    for (const auto id : ids) {
        if (!langTagTokenIds_.contains(id)) {
            kept.push_back(id);
            continue;
        }
        if (decoded.detectedLanguage)
            continue;
        if (const auto piece = base_.rawToken(id))
            decoded.detectedLanguage = stripAngleBrackets(*piece);
    }
    const auto joined = base_.decode(std::span<const std::int64_t>(kept));
    decoded.text.reserve(joined.size());
    for (const char c : joined) {
        if (c == ' ' && !decoded.text.empty() && decoded.text.back() == ' ')
            continue;
        decoded.text.push_back(c);
    }
    return decoded;
}

std::optional<std::int64_t> NemotronMultilingualTokenizer::langTagTokenId(std::string_view language) const {
    const std::string tag = "<" + std::string(language) + ">";
    for (const auto id : langTagTokenIds_) {
        if (const auto piece = base_.rawToken(id); piece && *piece == tag)
            return id;
    }
    return std::nullopt;
}

std::string NemotronMultilingualTokenizer::stripAngleBrackets(std::string_view piece) {
    if (piece.size() > 1 && piece.front() == '<' && piece.back() == '>')
        return std::string(piece.substr(1, piece.size() - 2));
    return std::string(piece);
}

} // namespace corvenna
