#include "engine/asr/vocabulary/custom_vocabulary_term.h"

#include "platform/unicode.h"

#include <algorithm>
#include <cmath>

namespace corvenna {

CustomVocabularyTerm::CustomVocabularyTerm(std::string termText, std::optional<float> termWeight,
                                           std::optional<std::vector<std::string>> termAliases,
                                           std::optional<std::vector<std::int64_t>> termTokenIds,
                                           std::optional<std::vector<std::int64_t>> termCtcTokenIds,
                                           std::optional<float> termMinSimilarity)
    : text(std::move(termText)), weight(termWeight), aliases(std::move(termAliases)),
      tokenIds(std::move(termTokenIds)), ctcTokenIds(std::move(termCtcTokenIds)),
      minSimilarity(clampSimilarity(termMinSimilarity)), textLowercased(platform::unicode::lowercased(text)) {
}

float CustomVocabularyTerm::clampSimilarity(float value) {
    if (std::isnan(value))
        return 0.0f;
    return std::min(std::max(value, 0.0f), 1.0f);
}

std::optional<float> CustomVocabularyTerm::clampSimilarity(std::optional<float> value) {
    if (!value)
        return std::nullopt;
    return clampSimilarity(*value);
}

CustomVocabularyTerm CustomVocabularyTerm::fromJson(const platform::Json& json, std::string_view path) {
    if (!json.is_object())
        platform::throwDecodeError(path, "an object");
    const platform::JsonObjectReader reader(json, path);
    return CustomVocabularyTerm(reader.required<std::string>("text"), reader.optional<float>("weight"),
                                reader.optional<std::vector<std::string>>("aliases"),
                                reader.optional<std::vector<std::int64_t>>("tokenIds"),
                                reader.optional<std::vector<std::int64_t>>("ctcTokenIds"),
                                reader.optional<float>("minSimilarity"));
}

platform::Json CustomVocabularyTerm::toJson() const {
    platform::Json json = platform::Json::object();
    json["text"] = text;
    if (weight)
        json["weight"] = *weight;
    if (aliases)
        json["aliases"] = *aliases;
    if (tokenIds)
        json["tokenIds"] = *tokenIds;
    if (ctcTokenIds)
        json["ctcTokenIds"] = *ctcTokenIds;
    if (minSimilarity)
        json["minSimilarity"] = *minSimilarity;
    return json;
}

} // namespace corvenna
