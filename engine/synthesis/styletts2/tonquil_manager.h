#pragma once

#include "engine/foundation/app_logger.h"
#include "engine/models/tonquil_variant.h"
#include "engine/synthesis/styletts2/styletts2_phonemizer.h"
#include "engine/synthesis/styletts2/tonquil_model_store.h"
#include "engine/synthesis/styletts2/tonquil_synthesizer.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

namespace corvenna {

// The compact Tonquil engine: English text or an IPA string to 24 kHz mono samples, reproducible from a
// seed. Phonemes are cut into chunks of at most 240 characters, chunk i spoken with seed + i, and joined with
// a silence that depends on how the chunk before ends. Thread-safe: the lock guards the fields, never a
// download, load or prediction; a synthesis keeps the synthesizer it took.
class TonquilManager {
public:
    static constexpr int sampleRate = 24000;

    TonquilManager(TonquilVariant variant, std::optional<std::filesystem::path> directory,
                   platform::neural::ComputeUnits computeUnits, float noiseScale, float speed);

    // With the default noise scale (0.667) and speed (1.0).
    static std::unique_ptr<TonquilManager> downloadAndCreate(TonquilVariant variant,
                                                             std::optional<std::filesystem::path> directory,
                                                             platform::neural::ComputeUnits computeUnits,
                                                             std::stop_token stop = {});

    bool isAvailable() const;
    // The models (their errors are thrown), then the English front end, which falls back to an empty lexicon
    // and the neural model alone when it cannot load.
    void initialize(std::stop_token stop = {});
    void cleanup();

    std::vector<float> synthesize(std::string_view text, std::uint64_t noiseSeed, std::stop_token stop = {});
    std::vector<float> synthesizeIpa(std::string_view ipa, std::uint64_t noiseSeed,
                                     std::stop_token stop = {});

    // The silence after a chunk, by its last character once spaces and tabs are trimmed.
    static std::size_t pauseSamples(std::string_view chunk);

private:
    AppLogger logger_;
    const TonquilVariant variant_;
    const std::optional<std::filesystem::path> directory_;
    const platform::neural::ComputeUnits computeUnits_;
    const float noiseScale_;
    const float speed_;
    mutable std::mutex mutex_;
    std::shared_ptr<TonquilModelStore> store_;
    std::shared_ptr<const TonquilSynthesizer> synthesizer_;
    std::shared_ptr<const StyleTTS2Phonemizer> phonemizer_;
};

} // namespace corvenna
