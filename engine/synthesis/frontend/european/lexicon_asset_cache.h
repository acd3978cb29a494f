#pragma once

#include "engine/foundation/app_logger.h"
#include "engine/synthesis/frontend/canonical_text_map.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace corvenna {

// A lexicon table of the English front end: word → phoneme tokens (used joined with no separator).
using PhonemeTokenTable = CanonicalTextMap<std::vector<std::string>>;

// Loads the English lexicon cache "us_lexicon_cache.json" once, keeps only the phoneme tokens that the
// caller's acoustic model knows, and serves the two English word tables. Calls run one at a time.
class LexiconAssetCache {
public:
    struct Lexicons {
        PhonemeTokenTable word;          // lower-case words
        PhonemeTokenTable caseSensitive; // exact spellings; also the letter names
    };

    LexiconAssetCache();

    // Reads {"lower": {word: [token ...]}, "caseSensitive": {...}} from "us_lexicon_cache.json" in the folder
    // and keeps, in every list, the tokens that are members of allowedTokens (no entry is removed). Returns
    // at once when already loaded with a non-empty case-sensitive table. Throws TTSError::processingFailed:
    // "Missing lexicon cache (expected us_lexicon_cache.json)" and "us_lexicon_cache.json had no entries
    // within the allowed token set" keep the state as it was; "Failed to load lexicon cache: <cause>" (an
    // unreadable or malformed file) empties both tables.
    void ensureLoaded(const std::filesystem::path& kokoroDirectory, const CanonicalTextSet& allowedTokens);

    // Copies of the two tables.
    Lexicons lexicons() const;
    bool isLoaded() const;

private:
    mutable std::mutex mutex_;
    PhonemeTokenTable wordToPhonemes_;
    PhonemeTokenTable caseSensitiveWordToPhonemes_;
    bool isLoaded_ = false;
    AppLogger logger_;
};

} // namespace corvenna
