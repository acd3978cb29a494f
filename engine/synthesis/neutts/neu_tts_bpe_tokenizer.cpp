#include "engine/synthesis/neutts/neu_tts_bpe_tokenizer.h"

#include "engine/foundation/data_file.h"

#include <limits>

namespace corvenna {
namespace {

using platform::Json;

// A token id: a whole number the models' 32-bit id inputs can carry, so 0 to 2^31 - 1. Anything else is a
// malformed entry.
std::optional<std::int64_t> tokenId(const Json& value) {
    if (!value.is_number_integer())
        return std::nullopt;
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() <= std::numeric_limits<std::int32_t>::max()
                   ? std::optional<std::int64_t>(static_cast<std::int64_t>(value.get<std::uint64_t>()))
                   : std::nullopt;
    const auto number = value.get<std::int64_t>();
    if (number < 0 || number > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return number;
}

std::optional<std::string> patternOf(const Json& object) {
    if (!object.is_object())
        return std::nullopt;
    const auto type = object.find("type");
    const auto pattern = object.find("pattern");
    if (type == object.end() || !type->is_string() || type->get<std::string>() != "Split" ||
        pattern == object.end() || !pattern->is_object())
        return std::nullopt;
    const auto regex = pattern->find("Regex");
    if (regex == pattern->end() || !regex->is_string())
        return std::nullopt;
    return regex->get<std::string>();
}

} // namespace

NeuTtsBpeTokenizer::TokenizerError::TokenizerError(std::string detail)
    : Error("Malformed tokenizer.json: " + detail), detail_(std::move(detail)) {}

NeuTtsBpeTokenizer::TokenizerError
NeuTtsBpeTokenizer::TokenizerError::malformedTokenizerJson(const std::string& detail) {
    return TokenizerError(detail);
}

struct NeuTtsBpeTokenizer::Parts {
    BpeVocabulary vocab;
    BpeMergeRanks ranks;
    std::unordered_map<std::string, std::int64_t> addedTokens;
    std::string pattern;

    static Parts read(const Json& root) {
        if (!root.is_object())
            throw TokenizerError::malformedTokenizerJson("root is not an object");
        const auto model = root.find("model");
        if (model == root.end() || !model->is_object())
            throw TokenizerError::malformedTokenizerJson("missing model.vocab");
        const auto vocab = model->find("vocab");
        if (vocab == model->end() || !vocab->is_object())
            throw TokenizerError::malformedTokenizerJson("missing model.vocab");
        Parts parts;
        for (const auto& [token, id] : vocab->items()) {
            if (const auto number = tokenId(id))
                parts.vocab[token] = *number;
        }
        const auto merges = model->find("merges");
        if (merges == model->end() || !merges->is_array())
            throw TokenizerError::malformedTokenizerJson("missing model.merges");
        std::int64_t rank = 0;
        for (const Json& merge : *merges) {
            if (merge.is_string())
                parts.ranks[merge.get<std::string>()] = rank;
            else if (merge.is_array() && merge.size() == 2 && merge[0].is_string() && merge[1].is_string())
                parts.ranks[merge[0].get<std::string>() + " " + merge[1].get<std::string>()] = rank;
            ++rank;
        }
        if (const auto added = root.find("added_tokens"); added != root.end() && added->is_array()) {
            for (const Json& token : *added) {
                if (!token.is_object())
                    continue;
                const auto content = token.find("content");
                const auto id = token.find("id");
                if (content == token.end() || !content->is_string() || id == token.end())
                    continue;
                if (const auto number = tokenId(*id))
                    parts.addedTokens[content->get<std::string>()] = *number;
            }
        }
        parts.pattern = extractSplitPattern(root).value_or(std::string(defaultSplitPattern));
        return parts;
    }
};

NeuTtsBpeTokenizer::NeuTtsBpeTokenizer(const std::filesystem::path& tokenizerJson)
    : NeuTtsBpeTokenizer(
          Parts::read(platform::parseJson(readDataFile(tokenizerJson, "the tokenizer file ")))) {}

NeuTtsBpeTokenizer::NeuTtsBpeTokenizer(Parts parts)
    : addedTokens_(std::move(parts.addedTokens)), splitPattern_(std::move(parts.pattern)),
      bpe_(std::move(parts.vocab), std::move(parts.ranks), splitPattern_) {}

std::optional<std::string> NeuTtsBpeTokenizer::extractSplitPattern(const Json& root) {
    if (!root.is_object())
        return std::nullopt;
    const auto preTokenizer = root.find("pre_tokenizer");
    if (preTokenizer == root.end() || !preTokenizer->is_object())
        return std::nullopt;
    if (auto pattern = patternOf(*preTokenizer))
        return pattern;
    const auto list = preTokenizer->find("pretokenizers");
    if (list == preTokenizer->end() || !list->is_array())
        return std::nullopt;
    for (const Json& entry : *list) {
        if (auto pattern = patternOf(entry))
            return pattern;
    }
    return std::nullopt;
}

} // namespace corvenna
