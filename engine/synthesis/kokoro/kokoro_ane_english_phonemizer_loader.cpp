#include "engine/synthesis/kokoro/kokoro_ane_english_phonemizer_loader.h"

#include "engine/models/retry_policy.h"
#include "engine/synthesis/kokoro/kokoro_ane_resource_downloader.h"
#include "platform/unicode.h"

namespace corvenna {

KokoroAneEnglishPhonemizerLoad
loadKokoroAneEnglishPhonemizer(const std::function<std::shared_ptr<const KokoroAneVocab>()>& vocabulary,
                               LexiconAssetCache& lexiconCache,
                               const CanonicalTextMap<std::string>& customLexicon, const AppLogger& logger,
                               const std::stop_token& stop) {
    const auto degraded = [&](CanonicalTextSet allowed) {
        return KokoroAneEnglishPhonemizerLoad{std::make_shared<const KokoroAneEnglishPhonemizer>(
            PhonemeTokenTable{}, PhonemeTokenTable{}, customLexicon, std::move(allowed))};
    };
    const auto unavailable = [&](const std::exception& error) {
        logger.warning(std::string("English lexicon unavailable (") + error.what() +
                       "); using BART G2P only");
    };
    std::shared_ptr<const KokoroAneVocab> vocab;
    try {
        vocab = vocabulary();
    } catch (const std::exception& error) {
        if (RetryPolicy::isCancellation(std::current_exception()))
            throw;
        unavailable(error);
        return degraded({});
    }
    CanonicalTextSet allowedPunctuation;
    CanonicalTextSet allowedTokens;
    for (const auto& [token, id] : vocab->map()) {
        allowedTokens.insert(token);
        if (!platform::unicode::isLetter(token) && !platform::unicode::isNumber(token) &&
            !platform::unicode::isWhitespace(token))
            allowedPunctuation.insert(token);
    }
    const auto folder = KokoroAneResourceDownloader::ensureEnglishLexicon(std::nullopt, stop);
    if (!folder)
        return degraded(allowedPunctuation);
    try {
        lexiconCache.ensureLoaded(*folder, allowedTokens);
    } catch (const std::exception& error) {
        unavailable(error);
        return degraded(allowedPunctuation);
    }
    auto tables = lexiconCache.lexicons();
    return {std::make_shared<const KokoroAneEnglishPhonemizer>(std::move(tables.word),
                                                               std::move(tables.caseSensitive), customLexicon,
                                                               std::move(allowedPunctuation)),
            true};
}

} // namespace corvenna
