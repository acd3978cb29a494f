#include "engine/synthesis/frontend/european/french_g2p.h"

#include "engine/synthesis/frontend/european/french_phonology.h"
#include "platform/unicode.h"

#include <algorithm>
#include <vector>

namespace corvenna {
namespace {

namespace unicode = platform::unicode;

bool isMadeOfLetters(std::string_view word) {
    const auto characters = unicode::characters(word);
    return std::all_of(characters.begin(), characters.end(),
                       [](std::string_view character) { return unicode::isLetter(character); });
}

} // namespace

FrenchG2P::FrenchG2P(KokoroAneLexicon lexicon, Fallback fallback)
    : lexicon_(std::move(lexicon)), fallback_(std::move(fallback)) {}

std::optional<std::string> FrenchG2P::cached(const std::string& word) {
    std::lock_guard lock(cacheMutex_);
    const auto found = fallbackCache_.find(word);
    if (found == fallbackCache_.end())
        return std::nullopt;
    return found->second;
}

std::string FrenchG2P::phonemize(std::string_view text) {
    const FrenchPhonology::IsLexiconEntry isLexiconEntry = [this](const std::string& word) {
        return lexicon_.caseSensitive.contains(word) || lexicon_.lower.contains(unicode::lowercased(word));
    };

    // The first pass only collects the words that the lexicon does not answer, in the order asked.
    std::vector<std::string> misses;
    FrenchPhonology::phonemize(text, isLexiconEntry, [&](const std::string& word) {
        auto found = FrenchPhonology::lookup(word, lexicon_);
        if (!found)
            misses.push_back(word);
        return found;
    });

    for (const std::string& word : misses) {
        if (cached(word) || !isMadeOfLetters(word))
            continue;
        const auto answer = fallback_(word);
        std::lock_guard lock(cacheMutex_);
        fallbackCache_.insert_or_assign(word, answer.value_or(""));
    }

    // The same rules ask for the same words again; the misses are now answered from the cache.
    return FrenchPhonology::phonemize(text, isLexiconEntry, [&](const std::string& word) {
        auto found = FrenchPhonology::lookup(word, lexicon_);
        if (found)
            return found;
        const auto answer = cached(word);
        if (!answer || answer->empty())
            return std::optional<FrenchPhonology::Pronunciation>();
        return std::optional<FrenchPhonology::Pronunciation>(
            FrenchPhonology::Pronunciation{FrenchPhonology::Pronunciation::Kind::ipa, *answer, false});
    });
}

} // namespace corvenna
