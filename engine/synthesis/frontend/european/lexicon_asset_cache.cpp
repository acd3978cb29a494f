#include "engine/synthesis/frontend/european/lexicon_asset_cache.h"

#include "engine/foundation/data_file.h"
#include "engine/foundation/tts_error.h"
#include "engine/synthesis/frontend/european/lexicon_json.h"

#include <exception>
#include <system_error>

namespace corvenna {
namespace {

constexpr std::string_view kFileName = "us_lexicon_cache.json";

} // namespace

LexiconAssetCache::LexiconAssetCache() : logger_("LexiconAssetCache") {}

void LexiconAssetCache::ensureLoaded(const std::filesystem::path& kokoroDirectory,
                                     const CanonicalTextSet& allowedTokens) {
    std::lock_guard lock(mutex_);
    if (isLoaded_ && !caseSensitiveWordToPhonemes_.empty())
        return;
    const auto file = kokoroDirectory / kFileName;
    std::error_code ignored;
    if (!std::filesystem::exists(file, ignored))
        throw TTSError::processingFailed("Missing lexicon cache (expected us_lexicon_cache.json)");

    PhonemeTokenTable words;
    PhonemeTokenTable caseSensitive;
    try {
        static const LexiconSchema schema{.tables = {"lower", "caseSensitive"},
                                          .required = {"lower", "caseSensitive"}};
        readLexiconDocument(
            readDataFile(file), schema,
            [&](std::string_view table, std::string& word, std::vector<std::string>& tokens) {
                std::erase_if(tokens,
                              [&](const std::string& token) { return !allowedTokens.contains(token); });
                (table == "lower" ? words : caseSensitive).insertOrAssign(word, std::move(tokens));
            });
    } catch (const std::exception& error) {
        wordToPhonemes_ = {};
        caseSensitiveWordToPhonemes_ = {};
        isLoaded_ = false;
        throw TTSError::processingFailed(std::string("Failed to load lexicon cache: ") + error.what());
    }
    // No entry is ever removed by the filter, so this holds exactly when the file's table is empty.
    if (words.empty())
        throw TTSError::processingFailed("us_lexicon_cache.json had no entries within the allowed token set");
    wordToPhonemes_ = std::move(words);
    caseSensitiveWordToPhonemes_ = std::move(caseSensitive);
    isLoaded_ = true;
    logger_.info("Loaded lexicon cache: " + std::to_string(wordToPhonemes_.size()) + " entries");
}

LexiconAssetCache::Lexicons LexiconAssetCache::lexicons() const {
    std::lock_guard lock(mutex_);
    return {wordToPhonemes_, caseSensitiveWordToPhonemes_};
}

bool LexiconAssetCache::isLoaded() const {
    std::lock_guard lock(mutex_);
    return isLoaded_;
}

} // namespace corvenna
