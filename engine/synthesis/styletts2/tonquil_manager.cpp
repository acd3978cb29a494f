#include "engine/synthesis/styletts2/tonquil_manager.h"

#include "engine/models/tonquil_constants.h"
#include "engine/synthesis/frontend/european/g2p_model.h"
#include "engine/synthesis/frontend/european/lexicon_asset_cache.h"
#include "engine/synthesis/frontend/european/phoneme_chunker.h"
#include "engine/synthesis/styletts2/styletts2_resource_downloader.h"
#include "engine/synthesis/styletts2/tonquil_error.h"
#include "engine/synthesis/styletts2/tonquil_symbols.h"
#include "platform/task.h"
#include "platform/unicode.h"

#include <future>
#include <optional>

namespace corvenna {
namespace {

namespace fs = std::filesystem;
using platform::neural::ComputeUnits;

} // namespace

TonquilManager::TonquilManager(TonquilVariant variant, std::optional<fs::path> directory,
                               ComputeUnits computeUnits, float noiseScale, float speed)
    : logger_("TonquilManager"), variant_(variant), directory_(std::move(directory)),
      computeUnits_(computeUnits), noiseScale_(noiseScale), speed_(speed) {}

std::unique_ptr<TonquilManager> TonquilManager::downloadAndCreate(TonquilVariant variant,
                                                                  std::optional<fs::path> directory,
                                                                  ComputeUnits computeUnits,
                                                                  std::stop_token stop) {
    auto manager =
        std::make_unique<TonquilManager>(variant, std::move(directory), computeUnits,
                                         TonquilConstants::defaultNoiseScale, TonquilConstants::defaultSpeed);
    manager->initialize(std::move(stop));
    return manager;
}

bool TonquilManager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return synthesizer_ != nullptr;
}

void TonquilManager::initialize(std::stop_token stop) {
    if (isAvailable())
        return;
    auto store = std::make_shared<TonquilModelStore>(variant_, directory_, computeUnits_);
    store->loadIfNeeded(stop);
    {
        std::lock_guard lock(mutex_);
        store_ = store;
        synthesizer_ = std::make_shared<const TonquilSynthesizer>(store, variant_);
    }
    std::shared_ptr<const StyleTTS2Phonemizer> phonemizer;
    try {
        // The shared G2P model reads only the default cache folder, so its files are always fetched there.
        StyleTTS2ResourceDownloader::ensureG2PAssets(nullptr, stop);
        const fs::path lexiconFolder = StyleTTS2ResourceDownloader::ensureLexiconCache(stop);
        G2PModel::shared().loadIfNeeded();
        CanonicalTextSet allowed;
        for (char32_t scalar : TonquilSymbols::symbols())
            allowed.insert(platform::unicode::fromScalars(std::u32string(1, scalar)));
        LexiconAssetCache cache;
        cache.ensureLoaded(lexiconFolder, allowed);
        LexiconAssetCache::Lexicons lexicons = cache.lexicons();
        const std::size_t entries = lexicons.word.size();
        phonemizer = std::make_shared<StyleTTS2Phonemizer>(std::move(lexicons.word),
                                                           std::move(lexicons.caseSensitive));
        logger_.info("Tonquil " + std::string(platform::toString(variant_)) + " ready — lexicon " +
                     std::to_string(entries) + " entries, compute " +
                     std::string(platform::toString(computeUnits_)));
    } catch (const platform::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        logger_.warning(std::string("English frontend load failed (") + error.what() +
                        "); text synthesis unavailable, use synthesize(ipa:). Detail: " + error.what());
        phonemizer = std::make_shared<StyleTTS2Phonemizer>(PhonemeTokenTable{}, PhonemeTokenTable{});
    }
    std::lock_guard lock(mutex_);
    phonemizer_ = std::move(phonemizer);
}

void TonquilManager::cleanup() {
    std::shared_ptr<TonquilModelStore> store;
    {
        std::lock_guard lock(mutex_);
        store = std::exchange(store_, nullptr);
        synthesizer_.reset();
        phonemizer_.reset();
    }
    if (store)
        store->unload();
}

std::size_t TonquilManager::pauseSamples(std::string_view chunk) {
    const std::size_t first = chunk.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return 1920;
    const std::size_t last = chunk.find_last_not_of(" \t");
    const std::string_view end = platform::unicode::lastCharacters(chunk.substr(first, last - first + 1), 1);
    if (end == "?")
        return 6720;
    if (end == "!")
        return 5760;
    if (end == ".")
        return 5280;
    if (end == ";")
        return 3840;
    if (end == ":")
        return 3120;
    if (end == ",")
        return 2160;
    return 1920;
}

std::vector<float> TonquilManager::synthesize(std::string_view text, std::uint64_t noiseSeed,
                                              std::stop_token stop) {
    std::shared_ptr<const StyleTTS2Phonemizer> phonemizer;
    {
        std::lock_guard lock(mutex_);
        phonemizer = phonemizer_;
    }
    if (!phonemizer)
        throw TonquilError::notInitialized();
    std::string phonemes;
    try {
        phonemes = phonemizer->phonemize(text);
    } catch (const std::exception& error) {
        throw TonquilError::phonemizationFailed(error.what());
    }
    return synthesizeIpa(phonemes, noiseSeed, std::move(stop));
}

std::vector<float> TonquilManager::synthesizeIpa(std::string_view ipa, std::uint64_t noiseSeed,
                                                 std::stop_token stop) {
    std::shared_ptr<const TonquilSynthesizer> synthesizer;
    {
        std::lock_guard lock(mutex_);
        synthesizer = synthesizer_;
    }
    if (!synthesizer)
        throw TonquilError::notInitialized();
    const std::vector<std::string> chunks = PhonemeChunker::chunk(
        ipa, TonquilConstants::maxPhonemeChunkChars, PhonemeChunker::defaultBoundaryPunctuation(), false);
    if (chunks.empty())
        throw TonquilError::inputProcessingFailed("no speakable phonemes in input");
    // The spoken chunks, each with the pause before it.
    struct Spoken {
        std::vector<std::int32_t> tokens;
        std::size_t pause = 0;
        std::uint64_t seed = 0;
    };
    std::vector<Spoken> spoken;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        std::vector<std::int32_t> tokens = TonquilSymbols::intersperse(TonquilSymbols::sequence(chunks[i]));
        if (tokens.size() < 2)
            continue;
        spoken.push_back({std::move(tokens), i > 0 ? pauseSamples(chunks[i - 1]) : 0,
                          noiseSeed + static_cast<std::uint64_t>(i)});
    }
    if (spoken.empty())
        throw TonquilError::inputProcessingFailed("synthesis produced no audio");

    // While one chunk's synthesizer model runs, the next chunk's latent frames (host work only) are drawn
    // beside it; its encoder has run just before.
    const float noiseScale = noiseScale_;
    const float speed = speed_;
    std::vector<std::vector<float>> samples(spoken.size());
    TonquilSynthesizer::Encoded encoded = synthesizer->encode(spoken.front().tokens, speed, stop);
    platform::neural::MultiArrayPtr latent =
        synthesizer->drawLatent(encoded, noiseScale, spoken.front().seed);
    for (std::size_t k = 0; k < spoken.size(); ++k) {
        std::optional<TonquilSynthesizer::Encoded> next;
        std::future<platform::neural::MultiArrayPtr> nextLatent;
        if (k + 1 < spoken.size()) {
            next.emplace(synthesizer->encode(spoken[k + 1].tokens, speed, stop));
            nextLatent =
                std::async(std::launch::async, [&synthesizer, &next, noiseScale, seed = spoken[k + 1].seed] {
                    return synthesizer->drawLatent(*next, noiseScale, seed);
                });
        }
        samples[k] = synthesizer->render(encoded, latent, stop);
        if (next) {
            latent = nextLatent.get();
            encoded = std::move(*next);
        }
    }

    std::size_t total = 0;
    for (std::size_t k = 0; k < spoken.size(); ++k)
        total += spoken[k].pause + samples[k].size();
    if (total == 0)
        throw TonquilError::inputProcessingFailed("synthesis produced no audio");
    if (samples.size() == 1 && spoken.front().pause == 0)
        return std::move(samples.front());
    std::vector<float> audio;
    audio.reserve(total);
    for (std::size_t k = 0; k < spoken.size(); ++k) {
        audio.insert(audio.end(), spoken[k].pause, 0.0f);
        audio.insert(audio.end(), samples[k].begin(), samples[k].end());
    }
    return audio;
}

} // namespace corvenna
