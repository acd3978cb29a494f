#include "engine/synthesis/kokoro/kokoro_ane_manager.h"

#include "engine/foundation/audio_wav.h"
#include "engine/synthesis/frontend/cjk/japanese_cutlet.h"
#include "engine/synthesis/frontend/cjk/japanese_g2p.h"
#include "engine/synthesis/frontend/cjk/mandarin_g2p.h"
#include "engine/synthesis/frontend/cjk/mandarin_number_normalizer.h"
#include "engine/synthesis/frontend/european/english_text_normalizer.h"
#include "engine/synthesis/frontend/european/french_g2p.h"
#include "engine/synthesis/frontend/european/g2p_model.h"
#include "engine/synthesis/frontend/european/phoneme_chunker.h"
#include "engine/synthesis/frontend/european/romance_number_normalizer.h"
#include "engine/synthesis/frontend/european/spanish_g2p.h"
#include "engine/synthesis/frontend/kokoro_ane_error.h"
#include "engine/synthesis/kokoro/kokoro_ane_english_phonemizer_loader.h"
#include "engine/synthesis/kokoro/kokoro_ane_model_store.h"
#include "engine/synthesis/kokoro/kokoro_ane_resource_downloader.h"
#include "engine/synthesis/kokoro/kokoro_ane_synthesizer.h"
#include "platform/task.h"
#include "platform/unicode.h"

#include <algorithm>

namespace corvenna {
namespace {

bool inPhonemeLikeSet(char32_t c) {
    const std::pair<char32_t, char32_t> ranges[] = {
        {0x20, 0x2F},  {0x3A, 0x40},     {0x5B, 0x60},     {0x7B, 0x7E},     {U'A', U'Z'}, {U'a', U'z'},
        {0xC0, 0x3FF}, {0x1D00, 0x1DBF}, {0x2010, 0x2027}, {0x2039, 0x203A}, {0xAB, 0xAB}, {0xBB, 0xBB}};
    return std::ranges::any_of(ranges,
                               [c](const auto& range) { return c >= range.first && c <= range.second; });
}

} // namespace

KokoroAneManager::KokoroAneManager(KokoroAneVariant variant, std::optional<std::string> defaultVoice,
                                   std::optional<std::filesystem::path> directory,
                                   KokoroAneComputeUnits computeUnits,
                                   std::shared_ptr<KokoroAneModelStore> modelStore, KokoroAneVersion version,
                                   std::optional<KokoroAneOsVersion> osVersion)
    : variant_(variant), osVersion_(osVersion),
      defaultVoice_(defaultVoice ? std::move(*defaultVoice) : std::string(corvenna::defaultVoice(variant))) {
    if (modelStore) {
        store_ = std::move(modelStore);
    } else {
        KokoroAneModelStore::Environment environment;
        environment.osVersion = osVersion;
        store_ = std::make_shared<KokoroAneModelStore>(std::move(directory), computeUnits, variant, version,
                                                       std::move(environment));
    }
}

KokoroAneManager::~KokoroAneManager() = default;

void KokoroAneManager::initialize(const std::optional<std::set<std::string>>& preloadVoices,
                                  std::stop_token stop) {
    if (osVersion_ && osVersion_->major == 26 && (osVersion_->minor == 4 || osVersion_->minor == 5))
        logger_.warning(
            "This OS build has a known Apple BNNS bug that can intermittently crash Kokoro synthesis "
            "(EXC_BAD_ACCESS in libBNNS) regardless of compute-unit routing. macOS 26.6 fixes it; on "
            "iOS the 26.6 line still crashes.");
    store_->loadIfNeeded(stop);
    switch (variant_) {
    case KokoroAneVariant::english:
        prepareEnglishFrontend(stop);
        break;
    case KokoroAneVariant::spanish:
        store_->spanishLexicon(stop);
        break;
    case KokoroAneVariant::french:
        store_->frenchG2PPipeline(stop);
        KokoroAneResourceDownloader::ensureMultilingualG2PAssets(std::nullopt, nullptr, stop);
        break;
    case KokoroAneVariant::mandarin:
    case KokoroAneVariant::japanese:
        break;
    }
    if (preloadVoices) {
        for (const auto& voice : *preloadVoices)
            store_->voicePack(voice, stop);
    }
}

bool KokoroAneManager::isAvailable() const {
    return store_->isLoaded();
}

void KokoroAneManager::setDefaultVoice(std::string voice) {
    std::lock_guard lock(mutex_);
    defaultVoice_ = std::move(voice);
}

std::string KokoroAneManager::defaultVoice() const {
    std::lock_guard lock(mutex_);
    return defaultVoice_;
}

void KokoroAneManager::setEnglishCustomLexicon(std::map<std::string, std::string> lexicon) {
    std::lock_guard lock(mutex_);
    englishCustomLexicon_ = std::move(lexicon);
    englishPhonemizer_.reset();
}

void KokoroAneManager::setMandarinCustomLexicon(MandarinCustomLexicon lexicon) {
    store_->setMandarinCustomLexicon(std::move(lexicon));
}

std::vector<std::uint8_t> KokoroAneManager::wav(const KokoroAneSynthesisResult& result) const {
    try {
        return AudioWAV::data(result.samples, static_cast<double>(result.sampleRate), false);
    } catch (const std::exception& error) {
        throw KokoroAneError::audioConversionFailed(error.what());
    }
}

std::vector<std::uint8_t> KokoroAneManager::synthesize(std::string_view text,
                                                       const std::optional<std::string>& voice, float speed,
                                                       std::stop_token stop) {
    return wav(synthesizeDetailed(text, voice, speed, std::move(stop)));
}

std::vector<std::uint8_t> KokoroAneManager::synthesizeFromPhonemes(std::string_view phonemes,
                                                                   const std::optional<std::string>& voice,
                                                                   float speed, std::stop_token stop) {
    return wav(synthesizeFromPhonemesDetailed(phonemes, voice, speed, std::move(stop)));
}

KokoroAneSynthesisResult KokoroAneManager::synthesizeDetailed(std::string_view text,
                                                              const std::optional<std::string>& voice,
                                                              float speed, std::stop_token stop) {
    auto [normalizedText, phonemes] = resolveFrontend(text, stop);
    const auto chunks = PhonemeChunker::chunk(phonemes, KokoroAneConstants::maxPhonemeLength,
                                              PhonemeChunker::defaultBoundaryPunctuation(), true);
    if (chunks.size() < 2)
        return runChain(phonemes, std::move(normalizedText), voice, speed, stop);
    std::vector<KokoroAneSynthesisResult> pieces;
    pieces.reserve(chunks.size());
    for (const auto& chunk : chunks) {
        if (stop.stop_requested())
            throw platform::CancellationError();
        pieces.push_back(runChain(chunk, std::nullopt, voice, speed, stop));
    }
    auto joined = KokoroAneSynthesisResult::concatenating(pieces);
    joined.normalizedText = std::move(normalizedText);
    joined.phonemes = std::move(phonemes);
    return joined;
}

KokoroAneSynthesisResult KokoroAneManager::synthesizeFromPhonemesDetailed(
    std::string_view phonemes, const std::optional<std::string>& voice, float speed, std::stop_token stop) {
    return runChain(phonemes, std::nullopt, voice, speed, stop);
}

KokoroAneSynthesisResult KokoroAneManager::runChain(std::string_view phonemes,
                                                    std::optional<std::string> normalizedText,
                                                    const std::optional<std::string>& voice, float speed,
                                                    const std::stop_token& stop) {
    store_->loadIfNeeded(stop);
    const auto vocab = store_->vocab();
    if (!vocab)
        throw KokoroAneError::modelNotLoaded("vocab.json");
    const auto pack = store_->voicePack(voice ? *voice : defaultVoice(), stop);
    const auto ids = vocab->encode(phonemes);
    const auto [styleS, styleTimbre] = pack->slice(KokoroAneVocab::phonemeLength(phonemes));
    auto result = store_->version() == KokoroAneVersion::v3
                      ? store_->synthesizeV3(ids, styleS, styleTimbre, speed, stop)
                      : KokoroAneSynthesizer::synthesize(ids, styleS, styleTimbre, speed, *store_, stop);
    result.normalizedText = std::move(normalizedText);
    result.phonemes = std::string(phonemes);
    return result;
}

std::string KokoroAneManager::nonEmpty(std::string phonemes, std::string_view input) {
    const auto scalars = platform::unicode::scalars(phonemes);
    if (std::ranges::none_of(scalars, [](char32_t c) { return platform::unicode::isLetter(c); }))
        throw KokoroAneError::inputProcessingFailed("G2P produced no phonemes for '" + std::string(input) +
                                                    "'.");
    return phonemes;
}

bool KokoroAneManager::looksLikeJapanesePhonemes(std::string_view text) {
    const auto scalars = platform::unicode::scalars(text);
    return !scalars.empty() && std::ranges::all_of(scalars, inPhonemeLikeSet);
}

std::string KokoroAneManager::replacingFlap(std::string_view phonemes) {
    std::string result;
    for (const char32_t c : platform::unicode::scalars(phonemes))
        platform::unicode::appendScalar(result, c == U'\u027E' ? U'T' : c);
    return result;
}

std::pair<std::optional<std::string>, std::string> KokoroAneManager::resolveFrontend(std::string_view text,
                                                                                     std::stop_token stop) {
    switch (variant_) {
    case KokoroAneVariant::english: {
        auto normalized = EnglishTextNormalizer::normalize(text);
        auto phonemes = phonemizeEnglish(normalized, stop);
        return {std::move(normalized), std::move(phonemes)};
    }
    case KokoroAneVariant::mandarin: {
        store_->loadIfNeeded(stop);
        auto prepared =
            MandarinG2P::looksLikeHanzi(text) ? std::string(text) : MandarinNumberNormalizer::normalize(text);
        if (!MandarinG2P::looksLikeHanzi(prepared))
            return {std::nullopt, std::move(prepared)};
        auto phonemes = store_->mandarinG2PPipeline(stop)->phonemize(prepared);
        return {std::move(prepared), std::move(phonemes)};
    }
    case KokoroAneVariant::japanese: {
        if (looksLikeJapanesePhonemes(text))
            return {std::nullopt, std::string(text)};
        auto folded = JapaneseCutlet::foldingHalfWidthForms(text);
        auto phonemes = store_->japaneseG2PPipeline(stop)->phonemize(folded);
        return {std::move(folded), std::move(phonemes)};
    }
    case KokoroAneVariant::spanish: {
        auto normalized =
            RomanceNumberNormalizer::normalize(text, RomanceNumberNormalizer::Language::spanish);
        const auto lexicon = store_->spanishLexicon(stop);
        auto phonemes = nonEmpty(SpanishG2P::phonemize(normalized, lexicon), text);
        return {std::move(normalized), std::move(phonemes)};
    }
    case KokoroAneVariant::french: {
        auto normalized = RomanceNumberNormalizer::normalize(text, RomanceNumberNormalizer::Language::french);
        auto phonemes = nonEmpty(store_->frenchG2PPipeline(stop)->phonemize(normalized), text);
        return {std::move(normalized), std::move(phonemes)};
    }
    }
    throw KokoroAneError::inputProcessingFailed("Unknown Kokoro variant");
}

std::string KokoroAneManager::phonemes(std::string_view text, std::stop_token stop) {
    return resolveFrontend(text, std::move(stop)).second;
}

std::string KokoroAneManager::englishPhonemes(std::string_view text, std::stop_token stop) {
    prepareEnglishFrontend(stop);
    return phonemizeEnglish(EnglishTextNormalizer::normalize(text), stop);
}

void KokoroAneManager::prepareEnglishFrontend(std::stop_token stop) {
    {
        std::lock_guard lock(mutex_);
        if (englishFrontendReady_)
            return;
    }
    KokoroAneResourceDownloader::ensureG2PAssets(std::nullopt, nullptr, stop);
    G2PModel::shared().loadIfNeeded();
    KokoroAneResourceDownloader::ensureEnglishLexicon(std::nullopt, stop);
    std::lock_guard lock(mutex_);
    englishFrontendReady_ = true;
}

std::string KokoroAneManager::phonemizeEnglish(std::string_view text, const std::stop_token& stop) {
    const auto phonemizer = ensureEnglishPhonemizer(stop);
    const auto phonemes = phonemizer->phonemize(
        text, [](const std::string& word) { return G2PModel::shared().phonemize(word); });
    return replacingFlap(phonemes);
}

std::shared_ptr<const KokoroAneEnglishPhonemizer>
KokoroAneManager::ensureEnglishPhonemizer(const std::stop_token& stop) {
    CanonicalTextMap<std::string> customLexicon;
    {
        std::lock_guard lock(mutex_);
        if (englishPhonemizer_)
            return englishPhonemizer_;
        for (const auto& [word, phonemes] : englishCustomLexicon_)
            customLexicon.insertOrAssign(word, phonemes);
    }
    auto loaded = loadKokoroAneEnglishPhonemizer(
        [&] {
            store_->loadIfNeeded(stop);
            auto vocab = store_->vocab();
            if (!vocab)
                throw KokoroAneError::modelNotLoaded("vocab.json");
            return vocab;
        },
        englishLexiconCache_, customLexicon, logger_, stop);
    if (!loaded.withLexicon)
        return loaded.phonemizer;
    std::lock_guard lock(mutex_);
    englishPhonemizer_ = loaded.phonemizer;
    return loaded.phonemizer;
}

void KokoroAneManager::cleanup() {
    store_->cleanup();
    std::lock_guard lock(mutex_);
    englishPhonemizer_.reset();
}

} // namespace corvenna
