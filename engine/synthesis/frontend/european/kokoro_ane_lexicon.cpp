#include "engine/synthesis/frontend/european/kokoro_ane_lexicon.h"

#include "engine/synthesis/frontend/data_file.h"
#include "engine/synthesis/frontend/european/lexicon_json.h"
#include "engine/synthesis/frontend/kokoro_ane_error.h"
#include "platform/json.h"

#include <exception>
#include <vector>

namespace corvenna {
namespace {

std::string joinedTokens(const std::vector<std::string>& tokens) {
    std::string out;
    for (const auto& token : tokens)
        out += token;
    return out;
}

KokoroAneLexicon decode(const platform::Json& root) {
    KokoroAneLexicon lexicon;
    const platform::JsonObjectReader object(root, "");
    if (!root.contains("lower"))
        platform::throwDecodeError("lower", "a value (the key is required)");
    decodeLexiconTable(root["lower"], "lower",
                       [&](const std::string& word, const std::vector<std::string>& tokens) {
                           lexicon.lower.insert(word, joinedTokens(tokens));
                       });
    if (root.contains("caseSensitive") && !root["caseSensitive"].is_null()) {
        decodeLexiconTable(root["caseSensitive"], "caseSensitive",
                           [&](const std::string& word, const std::vector<std::string>& tokens) {
                               lexicon.caseSensitive.insert(word, joinedTokens(tokens));
                           });
    }
    for (const auto& word : object.value<std::vector<std::string>>("hAspire", {}))
        lexicon.hAspireWords.insert(word);
    return lexicon;
}

} // namespace

KokoroAneLexicon KokoroAneLexicon::load(const std::filesystem::path& file) {
    try {
        return decode(platform::parseJson(readDataFile(file)));
    } catch (const std::exception& error) {
        throw KokoroAneError::inputProcessingFailed("Failed to load lexicon cache " +
                                                    file.filename().string() + ": " + error.what());
    }
}

const KokoroAneLexicon& KokoroAneLexicon::empty() {
    static const KokoroAneLexicon lexicon;
    return lexicon;
}

} // namespace corvenna
