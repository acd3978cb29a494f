#pragma once

#include "engine/foundation/app_logger.h"
#include "engine/synthesis/frontend/cjk/mandarin_custom_lexicon.h"
#include "engine/synthesis/frontend/european/kokoro_ane_english_phonemizer.h"
#include "engine/synthesis/frontend/european/lexicon_asset_cache.h"
#include "engine/synthesis/frontend/kokoro_ane_variant.h"
#include "engine/synthesis/kokoro/kokoro_ane_compute_units.h"
#include "engine/synthesis/kokoro/kokoro_ane_constants.h"
#include "engine/synthesis/kokoro/kokoro_ane_synthesis_result.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvenna {

class KokoroAneModelStore;

// The Kokoro engine for one language: text through the language's front end to phonemes, phonemes cut into
// pieces of at most 510 scalars, each piece through the model chain of the store's generation, the pieces
// joined; samples with stage timings, or a 16-bit WAV image. Thread-safe: one mutex guards the manager's own
// fields and is never held across a front end, a download or a model call.
class KokoroAneManager {
public:
    // With a store given, the folder, compute units and version are not used. `osVersion` is the running
    // system's version where one is known (none on Linux).
    explicit KokoroAneManager(KokoroAneVariant variant,
                              std::optional<std::string> defaultVoice = std::nullopt,
                              std::optional<std::filesystem::path> directory = std::nullopt,
                              KokoroAneComputeUnits computeUnits = KokoroAneComputeUnits::defaultUnits(),
                              std::shared_ptr<KokoroAneModelStore> modelStore = nullptr,
                              KokoroAneVersion version = KokoroAneVersion::legacy,
                              std::optional<KokoroAneOsVersion> osVersion = std::nullopt);
    ~KokoroAneManager();

    // Loads the store, warms the language's front end, then fetches the listed voices; the first failure
    // ends it.
    void initialize(const std::optional<std::set<std::string>>& preloadVoices = std::nullopt,
                    std::stop_token stop = {});
    bool isAvailable() const;
    void setDefaultVoice(std::string voice);
    std::string defaultVoice() const;
    void setEnglishCustomLexicon(std::map<std::string, std::string> lexicon);
    void setMandarinCustomLexicon(MandarinCustomLexicon lexicon);

    // A one-channel 16-bit WAV image at the result's rate. Throws KokoroAneError audioConversionFailed when
    // the samples cannot be encoded.
    std::vector<std::uint8_t> synthesize(std::string_view text, const std::optional<std::string>& voice = {},
                                         float speed = KokoroAneConstants::defaultSpeed,
                                         std::stop_token stop = {});
    // Throws platform::CancellationError when `stop` is requested before a piece of a long input.
    KokoroAneSynthesisResult synthesizeDetailed(std::string_view text,
                                                const std::optional<std::string>& voice = {},
                                                float speed = KokoroAneConstants::defaultSpeed,
                                                std::stop_token stop = {});
    std::vector<std::uint8_t> synthesizeFromPhonemes(std::string_view phonemes,
                                                     const std::optional<std::string>& voice = {},
                                                     float speed = KokoroAneConstants::defaultSpeed,
                                                     std::stop_token stop = {});
    // No front end and no cutting: more than 510 scalars throws phonemeSequenceTooLong.
    KokoroAneSynthesisResult synthesizeFromPhonemesDetailed(std::string_view phonemes,
                                                            const std::optional<std::string>& voice = {},
                                                            float speed = KokoroAneConstants::defaultSpeed,
                                                            std::stop_token stop = {});

    // (normalised text, phonemes) by the manager's language; no normalised text when the input is taken to
    // be phonemes already.
    std::pair<std::optional<std::string>, std::string> resolveFrontend(std::string_view text,
                                                                       std::stop_token stop = {});
    std::string phonemes(std::string_view text, std::stop_token stop = {});
    // English phonemes for a manager of any language.
    std::string englishPhonemes(std::string_view text, std::stop_token stop = {});
    void prepareEnglishFrontend(std::stop_token stop = {});

    // Unloads the store and drops the English phonemizer; the manager stays usable.
    void cleanup();

    const std::shared_ptr<KokoroAneModelStore>& store() const { return store_; }

    // Throws KokoroAneError inputProcessingFailed "G2P produced no phonemes for '<input>'." when the
    // phonemes hold no letter.
    static std::string nonEmpty(std::string phonemes, std::string_view input);
    // Whether every scalar of a non-empty text lies in the phoneme-like set of Japanese input.
    static bool looksLikeJapanesePhonemes(std::string_view text);
    static std::string replacingFlap(std::string_view phonemes);

private:
    KokoroAneSynthesisResult runChain(std::string_view phonemes, std::optional<std::string> normalizedText,
                                      const std::optional<std::string>& voice, float speed,
                                      const std::stop_token& stop);
    std::shared_ptr<const KokoroAneEnglishPhonemizer> ensureEnglishPhonemizer(const std::stop_token& stop);
    std::string phonemizeEnglish(std::string_view text, const std::stop_token& stop);
    std::vector<std::uint8_t> wav(const KokoroAneSynthesisResult& result) const;

    AppLogger logger_{"KokoroAneManager"};
    const KokoroAneVariant variant_;
    const std::optional<KokoroAneOsVersion> osVersion_;
    std::shared_ptr<KokoroAneModelStore> store_;
    LexiconAssetCache englishLexiconCache_;

    mutable std::mutex mutex_;
    std::string defaultVoice_;
    std::shared_ptr<const KokoroAneEnglishPhonemizer> englishPhonemizer_;
    std::map<std::string, std::string> englishCustomLexicon_;
    bool englishFrontendReady_ = false;
};

} // namespace corvenna
