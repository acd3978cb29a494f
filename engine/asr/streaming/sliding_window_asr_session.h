#pragma once

#include "engine/asr/batch/asr_models.h"
#include "engine/asr/streaming/sliding_window_asr_config.h"
#include "engine/asr/streaming/sliding_window_asr_manager.h"
#include "engine/asr/streaming/streaming_asr_manager.h"
#include "engine/asr/streaming/streaming_model_variant.h"
#include "engine/foundation/app_logger.h"
#include "engine/foundation/audio_source.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace corvenna {

// One sliding-window stream and one streaming engine per audio source, with the batch models downloaded and
// loaded once for all the streams. Thread-safe; creations and model loads run one at a time, so two
// creations for one source never build two recognisers.
class SlidingWindowAsrSession {
public:
    SlidingWindowAsrSession();

    // Downloads (when the cache lacks them) and loads the v3 int8 batch models, unless already loaded.
    void loadModels();
    // The source's stream, made on first use from the shared models and started; an existing stream is
    // returned as it is (the configuration then ignored). Throws the models' download or load error,
    // SlidingWindowAsrError modelsNotLoaded, or what the new stream's start throws; nothing is registered
    // then.
    std::shared_ptr<SlidingWindowAsrManager> createStream(AudioSource source,
                                                          const SlidingWindowAsrConfig& config);
    std::shared_ptr<SlidingWindowAsrManager> getStream(AudioSource source) const;
    // Forgets the stream without stopping it.
    void removeStream(AudioSource source);
    std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> activeStreams() const;

    // The source's engine, made and loaded on first use; an existing one is returned whatever the variant.
    std::shared_ptr<StreamingAsrManager> createEngine(StreamingModelVariant variant, AudioSource source);
    std::shared_ptr<StreamingAsrManager> getEngine(AudioSource source) const;
    // Forgets the engine without resetting it.
    void removeEngine(AudioSource source);

    // Cancels every stream, resets every engine, and forgets them and the models.
    void cleanup();

private:
    void loadModelsLocked();

    const AppLogger logger_{"SlidingWindowSession"};
    std::mutex creationMutex_; // serialises model loads and creations
    mutable std::mutex mutex_;
    std::optional<AsrModels> loadedModels_;
    std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> streams_;
    std::map<AudioSource, std::shared_ptr<StreamingAsrManager>> engines_;
};

} // namespace corvenna
