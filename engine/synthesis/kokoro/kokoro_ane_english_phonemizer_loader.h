#pragma once

#include "engine/foundation/app_logger.h"
#include "engine/synthesis/frontend/european/kokoro_ane_english_phonemizer.h"
#include "engine/synthesis/frontend/european/lexicon_asset_cache.h"
#include "engine/synthesis/kokoro/kokoro_ane_vocab.h"

#include <functional>
#include <memory>
#include <stop_token>
#include <string>

namespace corvenna {

// The English phonemizer over a Kokoro vocabulary: the downloaded English lexicon kept to the vocabulary's
// tokens, with the vocabulary's punctuation allowed through. When the vocabulary cannot be read or the
// lexicon is missing or unreadable, the G2P model alone speaks (with a warning in the log): English still
// works, only less well, and such a phonemizer is not kept, as a later call may find the lexicon.
struct KokoroAneEnglishPhonemizerLoad {
    std::shared_ptr<const KokoroAneEnglishPhonemizer> phonemizer;
    bool withLexicon = false;
};

KokoroAneEnglishPhonemizerLoad loadKokoroAneEnglishPhonemizer(
    const std::function<std::shared_ptr<const KokoroAneVocab>()>& vocabulary, LexiconAssetCache& lexiconCache,
    const CanonicalTextMap<std::string>& customLexicon, const AppLogger& logger, const std::stop_token& stop);

} // namespace corvenna
