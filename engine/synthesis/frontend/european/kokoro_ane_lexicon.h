#pragma once

#include "engine/synthesis/frontend/canonical_text_map.h"

#include <filesystem>
#include <string>

namespace corvenna {

// A pronunciation lexicon read from a JSON file ("fr_lexicon_cache.json", "es_lexicon_cache.json"): words as
// the file spells them (looked up under canonical equivalence) to phoneme strings.
struct KokoroAneLexicon {
    CanonicalTextMap<std::string> lower;         // word → phoneme string
    CanonicalTextMap<std::string> caseSensitive; // exact spelling → phoneme string
    CanonicalTextSet hAspireWords;               // words with an aspirated h

    // Reads {"lower": {word: [token ...]}, "caseSensitive": {...}, "hAspire": [word ...]}; "lower" is
    // required, the other two may be missing or null. Each token list is joined with no separator. Throws
    // KokoroAneError::inputProcessingFailed "Failed to load lexicon cache <file name>: <cause>".
    static KokoroAneLexicon load(const std::filesystem::path& file);

    // The lexicon with nothing in it.
    static const KokoroAneLexicon& empty();
};

} // namespace corvenna
