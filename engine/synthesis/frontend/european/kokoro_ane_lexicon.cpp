#include "engine/synthesis/frontend/european/kokoro_ane_lexicon.h"

#include "engine/foundation/data_file.h"
#include "engine/synthesis/frontend/european/lexicon_json.h"
#include "engine/synthesis/frontend/kokoro_ane_error.h"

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

KokoroAneLexicon decode(std::string_view json) {
    static const LexiconSchema schema{.tables = {"lower", "caseSensitive"},
                                      .lists = {"hAspire"},
                                      .required = {"lower"},
                                      .nullable = {"caseSensitive", "hAspire"}};
    KokoroAneLexicon lexicon;
    readLexiconDocument(
        json, schema,
        [&](std::string_view table, std::string& word, std::vector<std::string>& tokens) {
            (table == "lower" ? lexicon.lower : lexicon.caseSensitive)
                .insertOrAssign(word, joinedTokens(tokens));
        },
        [&](std::string_view, std::string& word) { lexicon.hAspireWords.insert(word); });
    return lexicon;
}

} // namespace

KokoroAneLexicon KokoroAneLexicon::load(const std::filesystem::path& file) {
    try {
        return decode(readDataFile(file));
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
