#pragma once

#include "platform/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvenna {

// One custom word or phrase the recogniser should get right. Build it through the constructor, which keeps
// textLowercased in step with text and clamps minSimilarity.
struct CustomVocabularyTerm {
    std::string text;                                  // as it should appear in a transcript
    std::optional<float> weight;                       // carried unchanged, never clamped
    std::optional<std::vector<std::string>> aliases;   // other written forms; never an empty list
    std::optional<std::vector<std::int64_t>> tokenIds; // used only when ctcTokenIds is absent
    std::optional<std::vector<std::int64_t>>
        ctcTokenIds;                    // ids in the CTC model's vocabulary; -1 is a wildcard
    std::optional<float> minSimilarity; // within [0, 1]
    std::string textLowercased;         // not part of any file format

    explicit CustomVocabularyTerm(std::string termText, std::optional<float> termWeight = std::nullopt,
                                  std::optional<std::vector<std::string>> termAliases = std::nullopt,
                                  std::optional<std::vector<std::int64_t>> termTokenIds = std::nullopt,
                                  std::optional<std::vector<std::int64_t>> termCtcTokenIds = std::nullopt,
                                  std::optional<float> termMinSimilarity = std::nullopt);

    // min(max(x, 0), 1); NaN gives 0.
    static float clampSimilarity(float value);
    static std::optional<float> clampSimilarity(std::optional<float> value);

    // The file form: "text" always, the other keys only when present; textLowercased never written. Reading
    // applies the constructor's rules but does not sanitise (the file loaders do).
    static CustomVocabularyTerm fromJson(const platform::Json& json, std::string_view path);
    platform::Json toJson() const;

    friend bool operator==(const CustomVocabularyTerm&, const CustomVocabularyTerm&) = default;
};

} // namespace corvenna
