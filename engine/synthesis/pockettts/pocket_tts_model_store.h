#pragma once

#include "engine/foundation/app_logger.h"
#include "engine/models/pocket_tts_model_placement.h"
#include "engine/models/pocket_tts_precision.h"
#include "engine/synthesis/pockettts/pocket_tts_compute_units.h"
#include "engine/synthesis/pockettts/pocket_tts_constants_loader.h"
#include "engine/synthesis/pockettts/pocket_tts_language.h"
#include "engine/synthesis/pockettts/pocket_tts_layer_keys.h"
#include "engine/synthesis/pockettts/pocket_tts_mimi_keys.h"
#include "engine/synthesis/pockettts/pocket_tts_state_engine.h"
#include "engine/synthesis/pockettts/pocket_tts_voice_cloner.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

namespace corvenna {

struct PocketTtsModelStoreEnvironment {
    // Whether this system runs the stateful bundle (model states and multifunction models); ONNX Runtime
    // does. Tests turn it off to see the refusal.
    bool statefulModelsSupported = true;
};

// Everything the PocketTTS engine loads from disk for one language pack: the models of the chosen placement,
// their discovered cache and state names, the pack's constants, the voices asked for so far and, for voice
// cloning, the Mimi encoder and the speaker projection. Downloads go through PocketTtsResourceDownloader.
// Thread-safe: one mutex guards every member and is held through a whole load.
class PocketTtsModelStore {
public:
    using Environment = PocketTtsModelStoreEnvironment;

    PocketTtsModelStore(PocketTtsLanguage language, std::optional<std::filesystem::path> directory,
                        PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                        PocketTtsComputeUnits computeUnits, Environment environment = {});

    PocketTtsLanguage language() const { return language_; }
    PocketTtsPrecision precision() const { return precision_; }
    PocketTtsModelPlacement placement() const { return placement_; }
    const PocketTtsComputeUnits& computeUnits() const { return computeUnits_; }
    bool statefulModelsSupported() const { return environment_.statefulModelsSupported; }

    // Downloads what the pack lacks and loads the placement's models, keys and constants, once: a store whose
    // models were set counts as loaded even when a later step failed. Throws the download, open, discovery
    // and constants errors unchanged.
    void loadIfNeeded(std::stop_token stop = {});

    // Each throws PocketTTSError modelNotFound "PocketTTS <name> ... not loaded" / "not discovered" when
    // absent.
    std::shared_ptr<platform::neural::Model> condStep() const;
    std::shared_ptr<platform::neural::Model> condPrefill() const;
    std::shared_ptr<platform::neural::Model> flowlmStep() const;
    std::shared_ptr<platform::neural::Model> flowDecoder() const;
    std::shared_ptr<platform::neural::Model> mimiDecoder() const;
    bool hasCondPrefill() const;
    PocketTtsConstantsBundle constants() const;
    // The language pack folder.
    std::filesystem::path repoDir() const;
    PocketTtsLayerKeys condStepLayerKeys() const;
    std::optional<PocketTtsLayerKeys> condPrefillStepLayerKeys() const;
    PocketTtsLayerKeys flowLMStepLayerKeys() const;
    PocketTtsMimiKeys mimiDecoderKeys() const;
    PocketTtsStateModels stateModels() const;

    // The named voice, fetched and read once, then kept under the name asked for.
    PocketTtsVoiceData voiceData(std::string_view voice, std::stop_token stop = {});

    // Voice cloning: the pack's own encoder (other languages than English) or the shared one, loaded once.
    void loadMimiEncoderIfNeeded(std::stop_token stop = {});
    // Throws modelNotFound "Mimi encoder not loaded. Call loadMimiEncoderIfNeeded() first."
    std::shared_ptr<platform::neural::Model> mimiEncoder() const;
    // Whether an encoder bundle is on disk; false before the pack was loaded.
    bool isMimiEncoderAvailable() const;
    PocketTtsVoiceData cloneVoice(const std::filesystem::path& recording);
    PocketTtsVoiceData cloneVoice(std::span<const float> samples);

private:
    void loadStatePipeline(const std::filesystem::path& languageRoot);
    std::optional<PocketTtsVoiceCloner::SpeakerProjection> loadSpeakerProjection();
    std::optional<std::vector<float>> loadFloatBin(const std::filesystem::path& file,
                                                   std::size_t expectedCount) const;
    std::filesystem::path repositoryFolder() const; // the language root's grandparent
    template <class Clone> PocketTtsVoiceData cloneWith(Clone&& clone);

    const AppLogger logger_{"com.corvenna.tts", "PocketTtsModelStore"};
    const std::optional<std::filesystem::path> directory_;
    const PocketTtsLanguage language_;
    const PocketTtsPrecision precision_;
    const PocketTtsModelPlacement placement_;
    const PocketTtsComputeUnits computeUnits_;
    const Environment environment_;

    mutable std::mutex mutex_;
    std::shared_ptr<platform::neural::Model> condStepModel_, condPrefillModel_, flowlmStepModel_,
        flowDecoderModel_, mimiDecoderModel_, mimiEncoderModel_;
    bool mimiEncoderIsPackLocal_ = false;
    std::optional<PocketTtsVoiceCloner::SpeakerProjection> speakerProjectionCache_;
    std::optional<PocketTtsStateModels> stateModelsStore_;
    std::optional<PocketTtsConstantsBundle> constantsBundle_;
    std::map<std::string, PocketTtsVoiceData, std::less<>> voiceCache_;
    std::optional<std::filesystem::path> languageRootDirectory_;
    std::optional<PocketTtsLayerKeys> condLayerKeys_, condPrefillLayerKeys_, flowlmLayerKeys_;
    std::optional<PocketTtsMimiKeys> mimiDecoderKeysCache_;
};

} // namespace corvenna
