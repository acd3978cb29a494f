#pragma once

#include "engine/foundation/app_logger.h"
#include "engine/foundation/audio_converter.h"
#include "engine/models/download_types.h"
#include "engine/voice/local_vqe_config.h"
#include "engine/voice/local_vqe_stream.h"
#include "platform/neural/model.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace corvenna {

// The voice enhancer: removes echo and noise from 16 kHz mono microphone audio against the far-end
// reference that played while it recorded (zeros when there was none), whole signals at once or piece by
// piece through streams. Every whole-signal call runs its own stream, so calls share no model state; streams
// share the one loaded model and may run at the same time. The manager's lock covers only its own short
// steps, so one manager serves several whole-signal calls at once.
class LocalVqeManager {
public:
    static constexpr std::int64_t sampleRate = 16000;
    static constexpr std::int64_t hopSize = 256;            // samples per model frame
    static constexpr std::int64_t outputDelaySamples = 256; // the model's output lags its input by this much

    // Downloads the configuration's model file into the library's models root when it is not cached, and
    // loads it with the model repository's recovery; its errors pass through.
    // LocalVqeError::modelLoadingFailed when the loaded set lacks the file.
    explicit LocalVqeManager(LocalVqeConfig config = LocalVqeConfig::defaults(),
                             const DownloadProgressHandler& progressHandler = nullptr,
                             std::stop_token stop = {});
    // Loads the configuration's model file from the folder, without network access;
    // LocalVqeError::modelLoadingFailed "<path>: <reason>" when it cannot.
    LocalVqeManager(LocalVqeConfig config, const std::filesystem::path& modelDirectory);
    // Uses the given model; a model that does not fit is refused when a stream is made over it.
    LocalVqeManager(LocalVqeConfig config, std::shared_ptr<platform::neural::Model> model);

    LocalVqeManager(const LocalVqeManager&) = delete;
    LocalVqeManager& operator=(const LocalVqeManager&) = delete;

    const LocalVqeConfig& config() const { return config_; }
    bool isAvailable() const;

    // The enhanced signal, exactly as long as `mic` and aligned with it. Unequal lengths are
    // LocalVqeError::lengthMismatch and NaN or infinite samples std::invalid_argument, before any work.
    std::vector<float> process(std::span<const float> mic, std::span<const float> reference,
                               std::stop_token stop = {});
    // Against a reference of zeros.
    std::vector<float> process(std::span<const float> mic, std::stop_token stop = {});
    // Audio files in any format the converter reads (its errors pass through); a reference file is cut or
    // padded with zeros to the microphone's length.
    std::vector<float> process(const std::filesystem::path& micFile,
                               const std::optional<std::filesystem::path>& referenceFile,
                               std::stop_token stop = {});

    // An independent stream over the loaded model, for audio that arrives in pieces.
    std::unique_ptr<LocalVqeStream> makeStream() const;

private:
    AppLogger logger_{"LocalVqeManager"};
    LocalVqeConfig config_;
    AudioConverter audioConverter_;
    mutable std::mutex mutex_;
    std::shared_ptr<platform::neural::Model> model_;
};

} // namespace corvenna
