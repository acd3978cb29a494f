#include "engine/asr/streaming/sliding_window_asr_session.h"

#include "engine/asr/streaming/sliding_window_asr_error.h"

#include <string>
#include <utility>

namespace corvenna {

namespace {

std::string nameOf(AudioSource source) {
    return std::string(platform::toString(source));
}

} // namespace

SlidingWindowAsrSession::SlidingWindowAsrSession() {
    logger_.info("Created new SlidingWindowAsrSession");
}

void SlidingWindowAsrSession::loadModels() {
    std::lock_guard creation(creationMutex_);
    loadModelsLocked();
}

void SlidingWindowAsrSession::loadModelsLocked() {
    {
        std::lock_guard lock(mutex_);
        if (loadedModels_) {
            logger_.info("Models already loaded, skipping initialization");
            return;
        }
    }
    logger_.info("Loading ASR models for session...");
    const auto folder =
        AsrModels::download(std::nullopt, false, AsrModelVersion::v3, ParakeetEncoderPrecision::int8);
    AsrModels models =
        AsrModels::load(folder, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8);
    {
        std::lock_guard lock(mutex_);
        loadedModels_.emplace(std::move(models));
    }
    logger_.info("ASR models loaded successfully");
}

std::shared_ptr<SlidingWindowAsrManager>
SlidingWindowAsrSession::createStream(AudioSource source, const SlidingWindowAsrConfig& config) {
    std::lock_guard creation(creationMutex_);
    std::optional<AsrModels> models;
    {
        std::lock_guard lock(mutex_);
        if (const auto found = streams_.find(source); found != streams_.end()) {
            logger_.warning("Stream already exists for source: " + nameOf(source) +
                            ". Returning existing stream.");
            return found->second;
        }
        models = loadedModels_;
    }
    if (!models) {
        loadModelsLocked();
        std::lock_guard lock(mutex_);
        models = loadedModels_;
    }
    if (!models)
        throw SlidingWindowAsrError::modelsNotLoaded();
    logger_.info("Creating new stream for source: " + nameOf(source));
    auto manager = std::make_shared<SlidingWindowAsrManager>(config);
    manager->loadModels(std::move(*models));
    manager->startStreaming(source);
    std::lock_guard lock(mutex_);
    streams_[source] = manager;
    return manager;
}

std::shared_ptr<SlidingWindowAsrManager> SlidingWindowAsrSession::getStream(AudioSource source) const {
    std::lock_guard lock(mutex_);
    const auto found = streams_.find(source);
    return found == streams_.end() ? nullptr : found->second;
}

void SlidingWindowAsrSession::removeStream(AudioSource source) {
    std::lock_guard lock(mutex_);
    if (streams_.erase(source) > 0)
        logger_.info("Removed stream for source: " + nameOf(source));
}

std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>>
SlidingWindowAsrSession::activeStreams() const {
    std::lock_guard lock(mutex_);
    return streams_;
}

std::shared_ptr<StreamingAsrManager> SlidingWindowAsrSession::createEngine(StreamingModelVariant variant,
                                                                           AudioSource source) {
    std::lock_guard creation(creationMutex_);
    {
        std::lock_guard lock(mutex_);
        if (const auto found = engines_.find(source); found != engines_.end()) {
            logger_.warning("Engine already exists for source: " + nameOf(source) +
                            ". Returning existing engine.");
            return found->second;
        }
    }
    logger_.info("Creating " + std::string(displayName(variant)) + " engine for source: " + nameOf(source));
    std::shared_ptr<StreamingAsrManager> engine = createManager(variant);
    engine->loadModels();
    std::lock_guard lock(mutex_);
    engines_[source] = engine;
    return engine;
}

std::shared_ptr<StreamingAsrManager> SlidingWindowAsrSession::getEngine(AudioSource source) const {
    std::lock_guard lock(mutex_);
    const auto found = engines_.find(source);
    return found == engines_.end() ? nullptr : found->second;
}

void SlidingWindowAsrSession::removeEngine(AudioSource source) {
    std::lock_guard lock(mutex_);
    if (engines_.erase(source) > 0)
        logger_.info("Removed engine for source: " + nameOf(source));
}

void SlidingWindowAsrSession::cleanup() {
    std::lock_guard creation(creationMutex_);
    logger_.info("Cleaning up SlidingWindowAsrSession...");
    std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> streams;
    std::map<AudioSource, std::shared_ptr<StreamingAsrManager>> engines;
    {
        std::lock_guard lock(mutex_);
        streams = std::exchange(streams_, {});
        engines = std::exchange(engines_, {});
        loadedModels_.reset();
    }
    for (const auto& [source, stream] : streams) {
        stream->cancel();
        logger_.info("Cancelled stream for source: " + nameOf(source));
    }
    for (const auto& [source, engine] : engines) {
        try {
            engine->reset();
        } catch (...) { // a failed reset does not stop the teardown
        }
        logger_.info("Reset engine for source: " + nameOf(source));
    }
    logger_.info("SlidingWindowAsrSession cleanup complete");
}

} // namespace corvenna
