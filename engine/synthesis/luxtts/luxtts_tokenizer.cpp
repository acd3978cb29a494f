#include "engine/synthesis/luxtts/luxtts_tokenizer.h"

#include "engine/foundation/app_logger.h"
#include "engine/foundation/data_file.h"
#include "engine/foundation/decimal_integer.h"
#include "engine/synthesis/luxtts/luxtts_error.h"
#include "platform/unicode.h"

#include <set>

namespace corvenna {
namespace {

const AppLogger& logger() {
    static const AppLogger instance("LuxTtsTokenizer");
    return instance;
}

std::string readTokensFile(const std::filesystem::path& file) {
    try {
        return readTextDataFile(file);
    } catch (const std::exception& error) {
        // The reader names the file itself; the message here names it once.
        std::string reason = error.what();
        const std::string prefix = "Cannot read " + file.string() + ": ";
        if (reason.starts_with(prefix))
            reason.erase(0, prefix.size());
        throw LuxTtsError::tokenizerFailed("cannot read " + file.string() + ": " + reason);
    }
}

} // namespace

LuxTtsTokenizer::LuxTtsTokenizer(const std::filesystem::path& tokensFile) {
    const std::string text = readTokensFile(tokensFile);
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        if (line.empty())
            continue;
        const auto tab = line.find('\t');
        const auto id =
            tab == std::string_view::npos ? std::nullopt : parseDecimalInteger(line.substr(tab + 1));
        if (!id)
            throw LuxTtsError::tokenizerFailed("malformed tokens.txt line: " + std::string(line));
        std::string token(line.substr(0, tab));
        if (tokenToId_.contains(token))
            throw LuxTtsError::tokenizerFailed("duplicate token: " + token);
        tokenToId_.emplace(std::move(token), *id);
    }
    const auto pad = tokenToId_.find("_");
    if (pad == tokenToId_.end())
        throw LuxTtsError::tokenizerFailed("tokens.txt has no pad token '_'");
    padId_ = pad->second;
}

std::vector<std::int64_t> LuxTtsTokenizer::tokenIds(std::string_view phonemes) const {
    std::vector<std::int64_t> ids;
    std::set<std::string> unknown;
    std::string symbol;
    for (std::size_t offset = 0; offset < phonemes.size();) {
        const auto decoded = platform::unicode::decodeScalar(phonemes, offset);
        offset += decoded.length;
        symbol.clear();
        platform::unicode::appendScalar(symbol, decoded.scalar);
        const auto found = tokenToId_.find(symbol);
        if (found != tokenToId_.end())
            ids.push_back(found->second);
        else
            unknown.insert(symbol);
    }
    if (!unknown.empty()) {
        std::string list;
        for (const auto& each : unknown)
            list += (list.empty() ? "" : " ") + each;
        logger().warning("Skipped OOV phoneme tokens: " + list);
    }
    return ids;
}

std::vector<std::int64_t> LuxTtsTokenizer::tokenIds(std::span<const std::string> tokens) const {
    std::vector<std::int64_t> ids;
    ids.reserve(tokens.size());
    for (const auto& token : tokens) {
        const auto found = tokenToId_.find(token);
        if (found != tokenToId_.end())
            ids.push_back(found->second);
    }
    return ids;
}

} // namespace corvenna
