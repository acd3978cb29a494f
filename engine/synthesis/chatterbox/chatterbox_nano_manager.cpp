#include "engine/synthesis/chatterbox/chatterbox_nano_manager.h"

#include "engine/foundation/app_logger.h"
#include "engine/synthesis/chatterbox/chatterbox_error.h"
#include "engine/synthesis/chatterbox/chatterbox_manager.h"

namespace corvenna {
namespace {

const AppLogger& logger() {
    static const AppLogger instance("ChatterboxNanoManager");
    return instance;
}

} // namespace

void ChatterboxNanoManager::initializeLocked(const DownloadProgressHandler& progressHandler,
                                             std::stop_token stop) {
    if (models_)
        return;
    models_ = ChatterboxNanoModels::load(cacheRoot_, outputCapacity_, progressHandler, stop);
    logger().info("Chatterbox Nano models ready (" + std::string(platform::toString(outputCapacity_)) +
                  " capacity)");
}

void ChatterboxNanoManager::initialize(const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    std::lock_guard lock(mutex_);
    initializeLocked(progressHandler, stop);
}

ChatterboxNanoManager::Audio
ChatterboxNanoManager::synthesize(std::string_view text, const ChatterboxNanoSynthesizer::Options& options,
                                  std::stop_token stop) {
    std::lock_guard lock(mutex_);
    initializeLocked(nullptr, stop);
    if (!models_)
        throw ChatterboxError::processingFailed("models unavailable");
    if (!synthesizer_)
        synthesizer_.emplace(*models_);
    auto result = synthesizer_->synthesize(text, options, stop);
    logger().info(ChatterboxManager::timingLine(
        result.samples.size(), result.speechTokenCount, result.prefillSeconds, result.decodeSeconds,
        result.decodeSteps, result.flowSeconds, result.vocoderSeconds));
    return {std::move(result.samples), 24000};
}

} // namespace corvenna
