#include "engine/synthesis/chatterbox/chatterbox_tokenizer.h"

#include "engine/foundation/data_file.h"
#include "engine/synthesis/chatterbox/chatterbox_error.h"
#include "engine/synthesis/chatterbox/chatterbox_punctuation_normalizer.h"
#include "platform/json.h"

#include <algorithm>

namespace corvenna {
namespace {

constexpr std::string_view splitPattern = "[\\w]+|[^\\w\\s]+";

} // namespace

ChatterboxTokenizer::ChatterboxTokenizer(const std::filesystem::path& tokenizerJson)
    : ChatterboxTokenizer(FromText{}, readDataFile(tokenizerJson)) {}

ChatterboxTokenizer::ChatterboxTokenizer(FromText, std::string_view text) : splitRegex_(splitPattern) {
    const platform::Json json = platform::parseJson(text);
    const auto model = json.is_object() ? json.find("model") : json.end();
    if (model == json.end() || !model->is_object() || !model->contains("vocab") ||
        !(*model)["vocab"].is_object())
        throw ChatterboxError::malformedAsset("tokenizer json missing model.vocab");
    for (const auto& [token, id] : (*model)["vocab"].items()) {
        if (!id.is_number_integer())
            throw ChatterboxError::malformedAsset("tokenizer json: non-integer id for vocab entry '" + token +
                                                  "'");
        vocab_[token] = id.get<std::int64_t>();
    }
    std::vector<ChatterboxAddedTokens::Token> added;
    if (const auto tokens = json.find("added_tokens"); tokens != json.end() && tokens->is_array()) {
        const bool objects =
            std::all_of(tokens->begin(), tokens->end(), [](const auto& t) { return t.is_object(); });
        if (objects) {
            for (const auto& token : *tokens) {
                const auto content = token.find("content");
                const auto id = token.find("id");
                if (content == token.end() || !content->is_string() || id == token.end() ||
                    !id->is_number_integer())
                    throw ChatterboxError::malformedAsset("tokenizer json: malformed added_tokens entry");
                added.push_back({content->get<std::string>(), id->get<std::int64_t>()});
            }
        }
    }
    addedTokens_ = ChatterboxAddedTokens(std::move(added), ChatterboxAddedTokens::Anchor::openingBracket);
    if (const auto merges = model->find("merges"); merges != model->end() && merges->is_array()) {
        std::int64_t rank = 0;
        for (const auto& merge : *merges) {
            if (merge.is_string()) {
                mergeRanks_[merge.get<std::string>()] = rank;
            } else if (merge.is_array() && merge.size() == 2 && merge[0].is_string() &&
                       merge[1].is_string()) {
                mergeRanks_[merge[0].get<std::string>() + " " + merge[1].get<std::string>()] = rank;
            }
            ++rank;
        }
    }
    if (const auto unknown = vocab_.find("[UNK]"); unknown != vocab_.end())
        unkId_ = unknown->second;
}

void ChatterboxTokenizer::validate(std::int64_t rows) const {
    const std::string range = " outside 0..<" + std::to_string(rows);
    for (const auto& [token, id] : vocab_) {
        if (id < 0 || id >= rows)
            throw ChatterboxError::malformedAsset("tokenizer vocab id " + std::to_string(id) + " for '" +
                                                  token + "'" + range);
    }
    for (const auto& token : addedTokens_.tokens()) {
        if (token.id < 0 || token.id >= rows)
            throw ChatterboxError::malformedAsset("tokenizer added-token id " + std::to_string(token.id) +
                                                  " for '" + token.content + "'" + range);
    }
    if (unkId_ < 0 || unkId_ >= rows)
        throw ChatterboxError::malformedAsset("tokenizer [UNK] id " + std::to_string(unkId_) +
                                              " out of range");
}

std::string ChatterboxTokenizer::puncNorm(std::string_view text) {
    return ChatterboxPunctuationNormalizer::multilingual().normalize(text);
}

void ChatterboxTokenizer::bpe(std::string_view piece, std::vector<std::int64_t>& ids) const {
    std::vector<std::string> symbols;
    for (std::size_t at = 0; at < piece.size();) {
        const auto decoded = platform::unicode::decodeScalar(piece, at);
        symbols.emplace_back(piece.substr(at, decoded.length));
        at += decoded.length;
    }
    for (const auto& symbol : mergeByRank(std::move(symbols), mergeRanks_)) {
        const auto found = vocab_.find(symbol);
        ids.push_back(found == vocab_.end() ? unkId_ : found->second);
    }
}

std::vector<std::int64_t> ChatterboxTokenizer::encode(std::string_view text,
                                                      std::string_view languageId) const {
    std::string prepared = platform::unicode::compatibilityDecomposed(platform::unicode::lowercased(text));
    prepared = "[" + platform::unicode::lowercased(languageId) + "]" + prepared;
    std::string spaced;
    for (const char c : prepared) {
        if (c == ' ')
            spaced += "[SPACE]";
        else
            spaced += c;
    }
    std::vector<std::int64_t> ids;
    for (const auto& segment : addedTokens_.split(spaced)) {
        if (const auto* id = std::get_if<std::int64_t>(&segment)) {
            ids.push_back(*id);
            continue;
        }
        for (const auto& piece : splitRegex_.matches(std::get<ChatterboxAddedTokens::Text>(segment).text))
            bpe(piece, ids);
    }
    return ids;
}

} // namespace corvenna
