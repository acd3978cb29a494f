#pragma once

#include "engine/asr/vocabulary/context_biasing_constants.h"
#include "engine/asr/vocabulary/custom_vocabulary_term.h"

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <utility>
#include <vector>

namespace corvenna {

struct CtcModels;
class CtcTokenizer;
enum class CtcModelVariant;

// A custom vocabulary: its terms in file order and the thresholds of the boosting pipeline.
struct CustomVocabularyContext {
    // The longest term text (in characters) a file may hold: spotting a term costs time quadratic in its
    // length, so longer ones are dropped with a warning.
    static constexpr std::size_t maxTermCharacters = 256;

    std::vector<CustomVocabularyTerm> terms;
    float alpha = ContextBiasingConstants::defaultAlpha;
    float minCtcScore = ContextBiasingConstants::defaultMinVocabCtcScore;
    float minSimilarity = ContextBiasingConstants::defaultMinSimilarity;
    float minCombinedConfidence = ContextBiasingConstants::defaultMinCombinedConfidence;
    std::int64_t minTermLength = 3; // characters below which the spotter skips a term

    // Reads the file and picks its format: JSON when the first byte after a UTF-8 byte-order mark and
    // blanks (space, tab, line feed, carriage return) is "{", the plain-text list otherwise.
    static CustomVocabularyContext loadVocabularyFile(const std::filesystem::path& file);
    // The JSON document {"terms": [{"text": ...}, ...], "alpha": ..., ...}. Throws platform::SystemError
    // naming the file when it cannot be read, platform::JsonDecodeError naming the file and the field when
    // it is not such a document.
    static CustomVocabularyContext load(const std::filesystem::path& file);
    // One term a line, "text" or "text: alias, alias"; "#" starts a comment line. Every term gets weight
    // 10. Throws platform::SystemError naming the file, and the line when it is not UTF-8.
    static CustomVocabularyContext loadFromSimpleFormat(const std::filesystem::path& file);

    // Fetches (when missing) and loads the CTC model variant, loads the vocabulary file and gives every
    // term the CTC token ids of its text with the word-boundary prefix (replacing ids from the file, clearing
    // tokenIds); terms without usable tokens are dropped with a warning.
    static std::pair<CustomVocabularyContext, CtcModels>
    loadWithCtcTokens(const std::filesystem::path& file, CtcModelVariant variant, std::stop_token stop = {});

    // The terms with their CTC token ids: a term that has a non-empty ctcTokenIds keeps it; the others are
    // encoded (tokenIds kept). Terms without usable tokens are dropped and their texts returned.
    static std::pair<std::vector<CustomVocabularyTerm>, std::vector<std::string>>
    withCtcTokens(const std::vector<CustomVocabularyTerm>& terms, const CtcTokenizer& tokenizer);
};

} // namespace corvenna
