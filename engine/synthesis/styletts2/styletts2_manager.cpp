#include "engine/synthesis/styletts2/styletts2_manager.h"

#include "engine/foundation/audio_converter.h"
#include "engine/foundation/vector_ops.h"
#include "engine/synthesis/frontend/european/g2p_model.h"
#include "engine/synthesis/frontend/european/lexicon_asset_cache.h"
#include "engine/synthesis/frontend/european/phoneme_chunker.h"
#include "engine/synthesis/styletts2/styletts2_constants.h"
#include "engine/synthesis/styletts2/styletts2_error.h"
#include "engine/synthesis/styletts2/styletts2_resource_downloader.h"
#include "engine/synthesis/styletts2/styletts2_text_cleaner.h"
#include "platform/enum_names.h"
#include "platform/task.h"

namespace corvenna {
namespace {

namespace fs = std::filesystem;
using platform::neural::ComputeUnits;

CanonicalTextSet allowedTokens() {
    CanonicalTextSet allowed;
    for (const std::string& symbol : StyleTTS2TextCleaner::symbols())
        allowed.insert(symbol);
    return allowed;
}

void checkStop(const std::stop_token& stop) {
    if (stop.stop_requested())
        throw platform::CancellationError();
}

} // namespace

StyleTTS2Manager::StyleTTS2Manager(std::optional<fs::path> directory, ComputeUnits computeUnits)
    : logger_("StyleTTS2Manager"), directory_(std::move(directory)), computeUnits_(computeUnits) {}

std::unique_ptr<StyleTTS2Manager> StyleTTS2Manager::downloadAndCreate(std::optional<fs::path> cacheDirectory,
                                                                      ComputeUnits computeUnits,
                                                                      std::stop_token stop) {
    auto manager = std::make_unique<StyleTTS2Manager>(std::move(cacheDirectory), computeUnits);
    manager->initialize(std::move(stop));
    return manager;
}

bool StyleTTS2Manager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return parts_.synthesizer != nullptr;
}

StyleTTS2Manager::Parts StyleTTS2Manager::parts() const {
    std::lock_guard lock(mutex_);
    return parts_;
}

std::shared_ptr<const StyleTTS2Synthesizer> StyleTTS2Manager::requireSynthesizer() const {
    auto synthesizer = parts().synthesizer;
    if (!synthesizer)
        throw StyleTTS2Error::notInitialized();
    return synthesizer;
}

void StyleTTS2Manager::initialize(std::stop_token stop) {
    if (isAvailable())
        return;
    logger_.info(
        "StyleTTS2 phonemizer mirrors Kokoro: Misaki lexicon-cache lookup first, BART G2P CoreML for "
        "OOV. Pass IPA directly via synthesize(ipa:...) when you have a higher-quality phonemizer.");
    auto store = std::make_shared<StyleTTS2ModelStore>(directory_, computeUnits_);
    store->loadIfNeeded(stop);
    {
        std::lock_guard lock(mutex_);
        store_ = store;
    }
    // The shared G2P model reads only the default cache folder, so its files are always fetched there.
    StyleTTS2ResourceDownloader::ensureG2PAssets(nullptr, stop);
    const fs::path lexiconFolder = StyleTTS2ResourceDownloader::ensureLexiconCache(stop);
    checkStop(stop);
    G2PModel::shared().loadIfNeeded();

    std::shared_ptr<const StyleTTS2Phonemizer> phonemizer;
    try {
        LexiconAssetCache cache;
        cache.ensureLoaded(lexiconFolder, allowedTokens());
        LexiconAssetCache::Lexicons lexicons = cache.lexicons();
        logger_.info("Loaded Misaki lexicon cache: " + std::to_string(lexicons.word.size()) +
                     " lower entries, " + std::to_string(lexicons.caseSensitive.size()) +
                     " case-sensitive entries");
        phonemizer = std::make_shared<StyleTTS2Phonemizer>(std::move(lexicons.word),
                                                           std::move(lexicons.caseSensitive));
    } catch (const std::exception& error) {
        logger_.warning(std::string("Lexicon cache load failed (") + error.what() +
                        "); falling back to G2P-only path");
        phonemizer = std::make_shared<StyleTTS2Phonemizer>(PhonemeTokenTable{}, PhonemeTokenTable{});
    }
    using C = StyleTTS2Constants;
    auto melExtractor = std::make_shared<StyleTTS2MelExtractor>(
        C::melNFFT, C::melWinLength, C::melHopLength, C::melNMels, C::melFilterSampleRate, C::melLogMean,
        C::melLogStd, C::melLogEpsilon);
    auto synthesizer = std::make_shared<const StyleTTS2Synthesizer>(store);
    {
        std::lock_guard lock(mutex_);
        parts_ = {std::move(phonemizer), std::move(melExtractor), std::move(synthesizer)};
    }
    logger_.info("StyleTTS2 ready (compute units: " + std::string(platform::toString(computeUnits_)) + ")");
}

void StyleTTS2Manager::cleanup() {
    std::shared_ptr<StyleTTS2ModelStore> store;
    {
        std::lock_guard lock(mutex_);
        store = std::exchange(store_, nullptr);
        parts_ = {};
    }
    if (store)
        store->unload();
}

std::vector<float> StyleTTS2Manager::loadReferenceAudio(const fs::path& referenceAudio) const {
    std::vector<float> samples;
    try {
        const AudioConverter converter(AudioFormat::monoFloat(StyleTTS2Constants::sampleRate), false);
        samples = converter.resampleAudioFile(referenceAudio);
    } catch (const platform::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        throw StyleTTS2Error::unsupportedReferenceAudio(error.what());
    }
    if (const auto bad = vector_ops::firstNonFinite(samples))
        throw StyleTTS2Error::unsupportedReferenceAudio(
            "reference audio at " + referenceAudio.filename().string() +
            " holds a sample that is not a number (sample " + std::to_string(*bad) + ")");
    return samples;
}

StyleTTS2Manager::ReferenceMel StyleTTS2Manager::computeMel(StyleTTS2MelExtractor& extractor,
                                                            const fs::path& referenceAudio,
                                                            bool refuseEmpty) const {
    const std::vector<float> audio = loadReferenceAudio(referenceAudio);
    StyleTTS2MelExtractor::Result result;
    {
        std::lock_guard lock(melMutex_);
        result = extractor.compute(audio);
    }
    if (refuseEmpty && result.frames < 1)
        throw StyleTTS2Error::unsupportedReferenceAudio(
            "reference audio at " + referenceAudio.filename().string() + " yielded 0 mel frames");
    return {std::move(result.mel), result.frames};
}

StyleTTS2Manager::ReferenceMel StyleTTS2Manager::referenceMel(const fs::path& referenceAudio) const {
    const auto extractor = parts().melExtractor;
    if (!extractor)
        throw StyleTTS2Error::notInitialized();
    return computeMel(*extractor, referenceAudio, false);
}

std::vector<float> StyleTTS2Manager::synthesize(std::string_view text, const fs::path& referenceAudio,
                                                float alpha, float beta, std::uint64_t noiseSeed,
                                                std::stop_token stop) {
    const auto phonemizer = parts().phonemizer;
    if (!phonemizer)
        throw StyleTTS2Error::notInitialized();
    const std::string phonemes = phonemizer->phonemize(text);
    const std::vector<std::string> chunks =
        PhonemeChunker::chunk(phonemes, StyleTTS2Constants::maxPhonemeChunkChars,
                              PhonemeChunker::defaultBoundaryPunctuation(), false);
    if (chunks.size() < 2) {
        const std::vector<std::int32_t> ids = StyleTTS2TextCleaner::encode(phonemes, true);
        return synthesizeTokens(ids, referenceAudio, alpha, beta, noiseSeed, std::move(stop));
    }
    const auto extractor = parts().melExtractor;
    if (!extractor)
        throw StyleTTS2Error::notInitialized();
    const ReferenceMel mel = computeMel(*extractor, referenceAudio, true);
    std::vector<float> output;
    for (const std::string& chunk : chunks) {
        const std::vector<std::int32_t> ids = StyleTTS2TextCleaner::encode(chunk, true);
        const auto synthesizer = requireSynthesizer(); // read again: a cleanup meanwhile ends the loop
        const std::vector<float> samples =
            synthesizer->synthesize(ids, mel.mel, mel.frames, alpha, beta, noiseSeed, stop);
        output.insert(output.end(), samples.begin(), samples.end());
    }
    return output;
}

std::vector<float> StyleTTS2Manager::synthesizeIpa(std::string_view ipa, const fs::path& referenceAudio,
                                                   float alpha, float beta, std::uint64_t noiseSeed,
                                                   std::stop_token stop) {
    const std::vector<std::int32_t> ids = StyleTTS2TextCleaner::encode(ipa, true);
    return synthesizeTokens(ids, referenceAudio, alpha, beta, noiseSeed, std::move(stop));
}

std::vector<float> StyleTTS2Manager::synthesizeTokens(std::span<const std::int32_t> tokenIds,
                                                      const fs::path& referenceAudio, float alpha, float beta,
                                                      std::uint64_t noiseSeed, std::stop_token stop) {
    const Parts current = parts();
    if (!current.melExtractor || !current.synthesizer)
        throw StyleTTS2Error::notInitialized();
    const ReferenceMel mel = computeMel(*current.melExtractor, referenceAudio, true);
    return current.synthesizer->synthesize(tokenIds, mel.mel, mel.frames, alpha, beta, noiseSeed,
                                           std::move(stop));
}

std::vector<float> StyleTTS2Manager::synthesizeTokens(std::span<const std::int32_t> tokenIds,
                                                      std::span<const float> referenceMel,
                                                      int referenceMelFrames, float alpha, float beta,
                                                      std::uint64_t noiseSeed, std::stop_token stop) {
    return requireSynthesizer()->synthesize(tokenIds, referenceMel, referenceMelFrames, alpha, beta,
                                            noiseSeed, std::move(stop));
}

} // namespace corvenna
