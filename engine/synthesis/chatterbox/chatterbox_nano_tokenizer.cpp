#include "engine/synthesis/chatterbox/chatterbox_nano_tokenizer.h"

#include "engine/foundation/data_file.h"
#include "engine/synthesis/chatterbox/chatterbox_error.h"
#include "engine/synthesis/chatterbox/chatterbox_punctuation_normalizer.h"
#include "platform/json.h"

#include <map>

namespace corvenna {
namespace {

// A JSON object of token → integer id, in the file's (sorted) key order.
std::vector<std::pair<std::string, std::int64_t>> idTable(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    const platform::Json json = platform::parseJson(readDataFile(file));
    if (!json.is_object())
        throw ChatterboxError::malformedAsset(name + ": not an object");
    std::vector<std::pair<std::string, std::int64_t>> table;
    for (const auto& [token, id] : json.items()) {
        if (!id.is_number_integer())
            throw ChatterboxError::malformedAsset(name + ": non-integer id for '" + token + "'");
        table.emplace_back(token, id.get<std::int64_t>());
    }
    return table;
}

BpeVocabulary vocabularyOf(const std::filesystem::path& file) {
    BpeVocabulary vocabulary;
    for (auto& [token, id] : idTable(file))
        vocabulary[std::move(token)] = id;
    return vocabulary;
}

BpeMergeRanks mergeRanksOf(const std::filesystem::path& file) {
    const std::string text = readTextDataFile(file);
    BpeMergeRanks ranks;
    std::int64_t rank = 0;
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = std::string_view(text).substr(at, end - at);
        if (!line.empty() && !line.starts_with('#'))
            ranks[std::string(line)] = rank++;
        at = end + 1;
    }
    return ranks;
}

std::vector<ChatterboxAddedTokens::Token> addedTokensOf(const std::filesystem::path& file) {
    std::vector<ChatterboxAddedTokens::Token> tokens;
    for (auto& [content, id] : idTable(file))
        tokens.push_back({std::move(content), id});
    return tokens;
}

} // namespace

ChatterboxNanoTokenizer::ChatterboxNanoTokenizer(const std::filesystem::path& vocabFile,
                                                 const std::filesystem::path& mergesFile,
                                                 const std::filesystem::path& addedTokensFile)
    : bpe_(vocabularyOf(vocabFile), mergeRanksOf(mergesFile), splitPattern),
      addedTokens_(addedTokensOf(addedTokensFile), ChatterboxAddedTokens::Anchor::everyCharacter) {}

void ChatterboxNanoTokenizer::validate(std::int64_t rows) const {
    const std::string range = " outside 0..<" + std::to_string(rows);
    // In token order, so that the same files always name the same offender.
    const std::map<std::string_view, std::int64_t> sorted(bpe_.vocabulary().begin(), bpe_.vocabulary().end());
    for (const auto& [token, id] : sorted) {
        if (id < 0 || id >= rows)
            throw ChatterboxError::malformedAsset("vocab id " + std::to_string(id) + " for '" +
                                                  std::string(token) + "'" + range);
    }
    for (const auto& token : addedTokens_.tokens()) {
        if (token.id < 0 || token.id >= rows)
            throw ChatterboxError::malformedAsset("added-token id " + std::to_string(token.id) + " for '" +
                                                  token.content + "'" + range);
    }
}

std::vector<std::int64_t> ChatterboxNanoTokenizer::encode(std::string_view text) const {
    std::vector<std::int64_t> ids;
    for (const auto& segment : addedTokens_.split(text)) {
        if (const auto* id = std::get_if<std::int64_t>(&segment)) {
            ids.push_back(*id);
            continue;
        }
        const auto pieceIds = bpe_.encode(std::get<ChatterboxAddedTokens::Text>(segment).text);
        ids.insert(ids.end(), pieceIds.begin(), pieceIds.end());
    }
    return ids;
}

std::string ChatterboxNanoTokenizer::puncNorm(std::string_view text) {
    return ChatterboxPunctuationNormalizer::nano().normalize(text);
}

} // namespace corvenna
