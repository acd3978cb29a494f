#pragma once

#include "engine/foundation/app_logger.h"
#include "engine/synthesis/frontend/european/kokoro_ane_english_phonemizer.h"
#include "engine/synthesis/frontend/european/lexicon_asset_cache.h"
#include "engine/synthesis/plinset/plinset_constants.h"
#include "engine/synthesis/plinset/plinset_variant.h"
#include "platform/neural/model_configuration.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace corvenna {

class PlinsetModelStore;

// The public face of Plinset, a compact English synthesiser of two models: text is split into sentences,
// normalised and phonemized (lexicon first, the shared neural G2P for the rest), cut into chunks of at most
// 510 phonemes, and each chunk is spoken with its own noise seed (the seed plus its index); the chunks are
// joined end to end. Mono 24 kHz. Thread-safe: the lock guards the manager's fields, never a download, a
// model load or a synthesis; a synthesis keeps the models it started with.
class PlinsetManager {
public:
    static constexpr int sampleRate = PlinsetConstants::sampleRate;

    explicit PlinsetManager(
        PlinsetVariant variant = PlinsetVariant::int8,
        std::optional<std::filesystem::path> directory = std::nullopt,
        platform::neural::ComputeUnits computeUnits = platform::neural::ComputeUnits::cpuOnly);
    ~PlinsetManager();

    // Loads the models, then readies the English front end (the shared G2P files and model, the lexicon);
    // errors of the store, the downloads and the G2P model pass through.
    void initialize(std::stop_token stop = {});
    // Both models loaded.
    bool isAvailable() const;

    // Throws PlinsetError notInitialized (before initialize(), or after cleanup()), inputProcessingFailed
    // "no speakable phonemes in input" when no chunk holds a known phoneme, and the errors of the front end
    // and the synthesizer; platform::CancellationError when stopped between chunks.
    std::vector<float> synthesize(std::string_view text, float speed, std::uint64_t noiseSeed,
                                  std::stop_token stop = {});
    // The same from a phoneme string, without the text front end.
    std::vector<float> synthesizePhonemes(std::string_view phonemes, float speed, std::uint64_t noiseSeed,
                                          std::stop_token stop = {});
    // The phonemes the text (as one sentence) is spoken with: "ɾ" written "T" and "ʔ" written "t".
    std::string phonemes(std::string_view text, std::stop_token stop = {});

    // Releases the models and the phonemizer; the shared G2P model stays loaded.
    void cleanup();

    // Sentences end at a line break, or at white space after ".", "!", "?" or "…"; trimmed, empty ones left
    // out.
    static std::vector<std::string> sentences(std::string_view text);

private:
    std::vector<float> synthesizeChunks(const std::vector<std::string>& chunks, float speed,
                                        std::uint64_t noiseSeed, const std::stop_token& stop);
    std::shared_ptr<const KokoroAneEnglishPhonemizer> ensureEnglishPhonemizer(const std::stop_token& stop);

    const AppLogger logger_{"PlinsetManager"};
    const std::shared_ptr<PlinsetModelStore> store_;
    LexiconAssetCache englishLexiconCache_;

    mutable std::mutex mutex_;
    std::shared_ptr<const KokoroAneEnglishPhonemizer> englishPhonemizer_;
    bool englishFrontendReady_ = false;
};

} // namespace corvenna
