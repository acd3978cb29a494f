#include "engine/synthesis/frontend/cjk/mandarin_bert_tokenizer.h"

#include "engine/foundation/data_file.h"

#include <algorithm>
#include <limits>

namespace corvenna {

MandarinBertTokenizer::LoadError
MandarinBertTokenizer::LoadError::missingSpecialToken(const std::string& token) {
    return LoadError("BERT vocab is missing required special token '" + token + "'");
}

MandarinBertTokenizer::LoadError
MandarinBertTokenizer::LoadError::emptyVocab(const std::filesystem::path& file) {
    return LoadError("BERT vocab at " + file.string() + " is empty");
}

MandarinBertTokenizer::MandarinBertTokenizer(const std::unordered_map<std::string, std::int32_t>& vocab) {
    // Of canonically equivalent tokens the one with the higher id (the later line) wins.
    std::vector<std::pair<std::string_view, std::int32_t>> entries(vocab.begin(), vocab.end());
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.second > b.second; });
    vocab_.reserve(entries.size());
    for (const auto& [token, id] : entries)
        vocab_.insert(token, id);
    const auto special = [&](const char* token) {
        const std::int32_t* id = vocab_.find(token);
        if (id == nullptr)
            throw LoadError::missingSpecialToken(token);
        return *id;
    };
    clsId_ = special("[CLS]");
    sepId_ = special("[SEP]");
    padId_ = special("[PAD]");
    unkId_ = special("[UNK]");
}

MandarinBertTokenizer MandarinBertTokenizer::load(const std::filesystem::path& vocabFile) {
    const std::string text = readTextDataFile(vocabFile);
    std::unordered_map<std::string, std::int32_t> vocab;
    std::size_t lineStart = 0;
    std::int64_t lineNumber = 0;
    for (std::size_t at = 0; at <= text.size(); ++at) {
        if (at < text.size() && text[at] != '\n')
            continue;
        // The empty piece after a final line feed (or of an empty file) is no line.
        if (at == text.size() && lineStart == text.size())
            break;
        std::string_view line(text.data() + lineStart, at - lineStart);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (lineNumber > std::numeric_limits<std::int32_t>::max())
            break; // ids are 32-bit; the format holds no more lines
        vocab.insert_or_assign(std::string(line), static_cast<std::int32_t>(lineNumber));
        ++lineNumber;
        lineStart = at + 1;
    }
    return MandarinBertTokenizer(vocab);
}

MandarinBertTokenizer::Encoded MandarinBertTokenizer::encode(const std::vector<std::string_view>& characters,
                                                             std::int64_t maxLength) const {
    const auto length = static_cast<std::size_t>(std::max<std::int64_t>(maxLength, 2));
    const std::size_t kept = std::min(characters.size(), length - 2);
    Encoded encoded;
    encoded.inputIds.reserve(length);
    encoded.tokenPositionForChar.reserve(kept);
    encoded.inputIds.push_back(clsId_);
    for (std::size_t i = 0; i < kept; ++i) {
        encoded.tokenPositionForChar.push_back(static_cast<std::int64_t>(encoded.inputIds.size()));
        const std::int32_t* id = vocab_.find(characters[i]);
        encoded.inputIds.push_back(id ? *id : unkId_);
    }
    encoded.inputIds.push_back(sepId_);
    encoded.attentionMask.assign(encoded.inputIds.size(), 1);
    encoded.inputIds.resize(length, padId_);
    encoded.attentionMask.resize(length, 0);
    encoded.tokenTypeIds.assign(length, 0);
    return encoded;
}

} // namespace corvenna
