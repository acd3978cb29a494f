#pragma once

#include "engine/synthesis/frontend/european/kokoro_ane_lexicon.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace corvenna {

// The French phonemizer of the Kokoro French voices: the French rules over the lexicon (with the citation
// forms before it), and for words the lexicon lacks the creator's fallback, whose answers are kept for the
// life of the object. Calls may run at once; only the cache is locked, never across a fallback call.
class FrenchG2P {
public:
    // A word (letters only) to its pronunciation in general IPA, or none. May throw.
    using Fallback = std::function<std::optional<std::string>(const std::string& word)>;

    FrenchG2P(KokoroAneLexicon lexicon, Fallback fallback);

    // The phoneme string of the text, possibly empty. Fails only when the fallback fails, with its error;
    // answers kept before the failure stay.
    std::string phonemize(std::string_view text);

private:
    std::optional<std::string> cached(const std::string& word);

    KokoroAneLexicon lexicon_;
    Fallback fallback_;
    std::mutex cacheMutex_;
    std::unordered_map<std::string, std::string> fallbackCache_; // an absent answer is kept as ""
};

} // namespace corvenna
