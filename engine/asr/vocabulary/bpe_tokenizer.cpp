#include "engine/asr/vocabulary/bpe_tokenizer.h"

#include "engine/foundation/data_file.h"
#include "platform/json.h"
#include "platform/unicode.h"

#include <limits>

namespace corvenna {
namespace {

constexpr std::string_view kWordBoundary = "\u2581";

std::optional<std::pair<std::string, std::string>> mergeRule(std::string_view entry) {
    const auto begin = entry.find_first_not_of(' ');
    if (begin == std::string_view::npos)
        return std::nullopt;
    entry.remove_prefix(begin);
    const auto space = entry.find(' ');
    if (space == std::string_view::npos)
        return std::nullopt;
    const auto left = entry.substr(0, space);
    const auto right = entry.substr(space + 1);
    if (left.empty() || right.empty())
        return std::nullopt;
    return std::pair{std::string(left), std::string(right)};
}

bool isIntegerNumber(const platform::Json& value) {
    return value.is_number_integer() || value.is_number_unsigned();
}

} // namespace

BpeTokenizer::Error BpeTokenizer::Error::fileNotFound(const std::filesystem::path& file) {
    return Error(Kind::fileNotFound, "tokenizer.json not found at " + file.string());
}

BpeTokenizer::Error BpeTokenizer::Error::invalidJSON(const std::string& detail) {
    return Error(Kind::invalidJSON, "Invalid JSON: " + detail);
}

BpeTokenizer::Error BpeTokenizer::Error::missingField(const std::string& field) {
    return Error(Kind::missingField, "Missing required field: " + field);
}

BpeTokenizer::Error BpeTokenizer::Error::unsupportedTokenizerType(const std::string& type) {
    return Error(Kind::unsupportedTokenizerType,
                 "Unsupported tokenizer type: " + type + ". Only 'BPE' is supported.");
}

std::shared_ptr<const BpeTokenizer> BpeTokenizer::load(const std::filesystem::path& folder) {
    const auto file = folder / "tokenizer.json";
    std::error_code ignored;
    if (!std::filesystem::exists(file, ignored))
        throw Error::fileNotFound(file);
    const platform::Json root = platform::parseJson(readDataFile(file, "the tokenizer file "));
    if (!root.is_object())
        throw Error::invalidJSON("Root is not a dictionary");
    const auto model = root.find("model");
    if (model == root.end() || !model->is_object())
        throw Error::missingField("model");
    const auto type = model->find("type");
    if (type == model->end() || !type->is_string())
        throw Error::missingField("model.type");
    if (type->get<std::string>() != "BPE")
        throw Error::unsupportedTokenizerType(type->get<std::string>());

    const auto vocabJson = model->find("vocab");
    if (vocabJson == model->end() || !vocabJson->is_object())
        throw Error::missingField("model.vocab");
    std::unordered_map<std::string, std::int64_t> vocab;
    for (const auto& [piece, id] : vocabJson->items()) {
        if (!isIntegerNumber(id) ||
            (id.is_number_unsigned() && id.get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max()))
            throw Error::missingField("model.vocab");
        vocab.emplace(piece, id.get<std::int64_t>());
    }

    const auto mergesJson = model->find("merges");
    if (mergesJson == model->end() || !mergesJson->is_array())
        throw Error::missingField("model.merges");
    std::vector<std::pair<std::string, std::string>> merges;
    for (const auto& entry : *mergesJson) {
        if (!entry.is_string())
            throw Error::missingField("model.merges");
        if (auto rule = mergeRule(entry.get<std::string>()))
            merges.push_back(std::move(*rule));
    }

    std::unordered_map<std::string, std::int64_t> added;
    const auto addedJson = root.find("added_tokens");
    if (addedJson != root.end() && addedJson->is_array()) {
        for (const auto& element : *addedJson) {
            if (!element.is_object())
                continue;
            const auto content = element.find("content");
            const auto id = element.find("id");
            if (content == element.end() || !content->is_string() || id == element.end() ||
                !isIntegerNumber(*id))
                continue;
            added.insert_or_assign(content->get<std::string>(), id->get<std::int64_t>());
        }
    }
    return std::make_shared<const BpeTokenizer>(std::move(vocab), std::move(merges), std::move(added));
}

BpeTokenizer::BpeTokenizer(std::unordered_map<std::string, std::int64_t> vocab,
                           std::vector<std::pair<std::string, std::string>> merges,
                           std::unordered_map<std::string, std::int64_t> addedTokens)
    : vocab_(std::move(vocab)), merges_(std::move(merges)), addedTokens_(std::move(addedTokens)) {
    for (std::size_t i = 0; i < merges_.size(); ++i)
        rank_.emplace(merges_[i], i);
}

std::int64_t BpeTokenizer::idOf(const std::string& piece) const {
    if (const auto found = addedTokens_.find(piece); found != addedTokens_.end())
        return found->second;
    if (const auto found = vocab_.find(piece); found != vocab_.end())
        return found->second;
    return unknownId();
}

std::int64_t BpeTokenizer::unknownId() const {
    if (const auto found = addedTokens_.find("<unk>"); found != addedTokens_.end())
        return found->second;
    if (const auto found = vocab_.find("<unk>"); found != vocab_.end())
        return found->second;
    return 0;
}

std::vector<std::int64_t> BpeTokenizer::encode(std::string_view text, bool /*addSpecialTokens*/,
                                               bool prependWordBoundary) const {
    namespace unicode = platform::unicode;
    const std::string normalized = unicode::compatibilityComposed(unicode::lowercased(text));
    std::string marked = prependWordBoundary ? std::string(kWordBoundary) : std::string();
    for (const char c : normalized) {
        if (c == ' ')
            marked += kWordBoundary;
        else
            marked += c;
    }
    std::vector<std::string> pieces;
    for (const auto character : unicode::characters(marked))
        pieces.emplace_back(character);

    while (pieces.size() >= 2) {
        std::size_t bestRank = std::numeric_limits<std::size_t>::max();
        const std::pair<std::string, std::string>* best = nullptr;
        for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
            const auto found = rank_.find(std::pair{pieces[i], pieces[i + 1]});
            if (found != rank_.end() && found->second < bestRank) {
                bestRank = found->second;
                best = &found->first;
            }
        }
        if (best == nullptr)
            break;
        std::vector<std::string> merged;
        merged.reserve(pieces.size());
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (i + 1 < pieces.size() && pieces[i] == best->first && pieces[i + 1] == best->second) {
                merged.push_back(pieces[i] + pieces[i + 1]);
                ++i;
            } else {
                merged.push_back(std::move(pieces[i]));
            }
        }
        pieces = std::move(merged);
    }

    std::vector<std::int64_t> ids;
    ids.reserve(pieces.size());
    for (const auto& piece : pieces)
        ids.push_back(idOf(piece));
    return ids;
}

} // namespace corvenna
