#include "engine/asr/batch/vocabulary_json.h"

#include "engine/foundation/decimal_integer.h"

namespace corvenna {

std::optional<TokenVocabulary> vocabularyFromJson(const platform::Json& json) {
    TokenVocabulary vocabulary;
    if (json.is_array()) {
        std::int64_t id = 0;
        for (const auto& element : json) {
            if (!element.is_string())
                return std::nullopt;
            vocabulary[id++] = element.get<std::string>();
        }
        return vocabulary;
    }
    if (json.is_object()) {
        for (const auto& [key, value] : json.items()) {
            if (!value.is_string())
                return std::nullopt;
            if (const auto id = parseDecimalInteger(key))
                vocabulary[*id] = value.get<std::string>();
        }
        return vocabulary;
    }
    return std::nullopt;
}

} // namespace corvenna
