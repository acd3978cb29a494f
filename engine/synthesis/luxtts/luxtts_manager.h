#pragma once

#include "engine/foundation/app_logger.h"
#include "engine/models/download_types.h"
#include "engine/synthesis/luxtts/luxtts_constants.h"
#include "engine/synthesis/luxtts/luxtts_synthesis_result.h"
#include "platform/neural/model_configuration.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace corvenna {

class LuxTtsG2p;
class LuxTtsModelStore;
class LuxTtsSynthesizer;

// The LuxTTS engine: zero-shot English speech at 48 kHz in the voice of a short prompt recording. A text
// longer than one pass of the fixed-shape models is spoken as balanced spans, each voiced with the previous
// span's audio as its prompt and joined with a 30 ms crossfade; a pass whose audio holds more pauses than its
// punctuation explains is drawn again with other seeds, keeping the cleanest pass.
//
// Thread-safe: the lock guards the fields only, never a download, a model load or a synthesis. A synthesis
// keeps the store it took, so a cleanup() meanwhile makes its next model access throw notInitialized.
class LuxTtsManager {
public:
    using ComputeUnits = platform::neural::ComputeUnits;

    // Touches no file. `directory` holds the repository folder; none means the default cache root.
    LuxTtsManager(std::optional<std::filesystem::path> directory, std::string variant,
                  std::optional<ComputeUnits> computeUnitsOverride = std::nullopt);
    ~LuxTtsManager();

    // A manager on `cacheDirectory`, initialised; initialize's error is thrown and the manager dropped.
    static std::unique_ptr<LuxTtsManager>
    downloadAndCreate(std::optional<std::filesystem::path> cacheDirectory, std::string variant,
                      std::optional<ComputeUnits> computeUnitsOverride, std::stop_token stop = {});

    bool isAvailable() const;

    // Downloads what is missing and loads the models, once; a failure leaves the manager as it was.
    void initialize(const DownloadProgressHandler& progressHandler = nullptr, std::stop_token stop = {});

    // Speaks `text` in the voice of the recording at `promptAudio`, whose transcript is `promptText`.
    LuxTtsSynthesisResult synthesize(std::string_view text, const std::filesystem::path& promptAudio,
                                     std::string_view promptText, float speed = LuxTtsConstants::defaultSpeed,
                                     std::uint64_t seed = LuxTtsConstants::defaultSeed,
                                     int maxRedraws = LuxTtsConstants::spuriousPauseRetries,
                                     std::stop_token stop = {});
    // The same from phoneme strings; `extraPauseAllowance` pauses beyond the punctuation are permitted,
    // spread evenly over the text.
    LuxTtsSynthesisResult synthesizePhonemes(std::string_view phonemes,
                                             const std::filesystem::path& promptAudio,
                                             std::string_view promptPhonemes,
                                             float speed = LuxTtsConstants::defaultSpeed,
                                             std::uint64_t seed = LuxTtsConstants::defaultSeed,
                                             int maxRedraws = LuxTtsConstants::spuriousPauseRetries,
                                             int extraPauseAllowance = 0, std::stop_token stop = {});
    // The same from token ids.
    LuxTtsSynthesisResult synthesizeTokenIds(std::span<const std::int64_t> tokenIds,
                                             const std::filesystem::path& promptAudio,
                                             std::span<const std::int64_t> promptTokenIds,
                                             float speed = LuxTtsConstants::defaultSpeed,
                                             std::uint64_t seed = LuxTtsConstants::defaultSeed,
                                             int maxRedraws = LuxTtsConstants::spuriousPauseRetries,
                                             int extraPauseAllowance = 0, std::stop_token stop = {});

    // The English phonemizer from the library's resource bundle, loaded on first use and kept.
    std::shared_ptr<const LuxTtsG2p> englishG2p();

    // Releases the models; the phonemizer stays.
    void cleanup();

private:
    struct Ready {
        std::shared_ptr<LuxTtsModelStore> store;
        std::shared_ptr<const LuxTtsSynthesizer> synthesizer;
    };
    Ready ready() const; // throws notInitialized
    LuxTtsSynthesisResult
    synthesizeCore(std::span<const std::int64_t> tokenIds, const std::filesystem::path& promptAudio,
                   std::span<const std::int64_t> promptTokenIds, float speed, std::uint64_t seed,
                   int maxRedraws, const std::vector<double>& extraPausePositions, std::stop_token stop);

    const AppLogger logger_{"LuxTtsManager"};
    const std::optional<std::filesystem::path> directory_;
    const std::string variant_;
    const std::optional<ComputeUnits> computeUnitsOverride_;

    mutable std::mutex mutex_;
    std::shared_ptr<LuxTtsModelStore> store_;
    std::shared_ptr<const LuxTtsSynthesizer> synthesizer_;
    std::shared_ptr<const LuxTtsG2p> g2p_;
    std::mutex g2pLoading_; // one load of the phonemizer at a time
};

} // namespace corvenna
