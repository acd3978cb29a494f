#include "engine/foundation/tokenizer.h"

#include "engine/foundation/data_file.h"
#include "engine/foundation/decimal_integer.h"
#include "engine/foundation/horizontal_whitespace.h"
#include "platform/json.h"
#include "platform/unicode.h"

namespace corvenna {
namespace {

constexpr std::string_view kWordBoundary = "\u2581";

template <class Id>
std::string decodeIds(const std::unordered_map<std::int64_t, std::string>& idToToken,
                      std::span<const Id> ids) {
    std::string text;
    for (const Id id : ids) {
        const auto found = idToToken.find(static_cast<std::int64_t>(id));
        if (found != idToToken.end())
            text += found->second;
    }
    return std::string(
        trimmingHorizontalWhitespace(platform::unicode::replacingAll(text, kWordBoundary, " ")));
}

} // namespace

std::string decodeTokenPieces(const std::unordered_map<std::int64_t, std::string>& idToPiece,
                              std::span<const std::int64_t> ids) {
    return decodeIds(idToPiece, ids);
}

Tokenizer::Tokenizer(const std::filesystem::path& vocabPath) {
    const std::string text = readDataFile(vocabPath, "the vocabulary file ");
    platform::Json json;
    try {
        json = platform::parseJson(text);
    } catch (const platform::JsonDecodeError& error) {
        throw platform::JsonDecodeError("The vocabulary file " + vocabPath.string() +
                                        " is not valid JSON: " + error.what());
    }
    if (!json.is_object()) {
        throw platform::JsonDecodeError("The vocabulary file " + vocabPath.string() +
                                        " must hold one JSON object from token ids to pieces.");
    }
    for (const auto& [key, value] : json.items()) {
        if (!value.is_string()) {
            throw platform::JsonDecodeError("The vocabulary file " + vocabPath.string() +
                                            " has a piece for \"" + key + "\" that is not text.");
        }
        vocab_.emplace(key, value.get<std::string>());
    }
    for (const auto& [key, piece] : vocab_) {
        if (const auto id = parseDecimalInteger(key))
            idToToken_.insert_or_assign(*id, piece);
    }
}

std::string Tokenizer::decode(std::span<const std::int64_t> ids) const {
    return decodeIds(idToToken_, ids);
}

std::string Tokenizer::decode(std::span<const std::int32_t> ids) const {
    return decodeIds(idToToken_, ids);
}

std::optional<std::string> Tokenizer::piece(std::int64_t id) const {
    const auto found = idToToken_.find(id);
    if (found == idToToken_.end())
        return std::nullopt;
    return found->second;
}

} // namespace corvenna
