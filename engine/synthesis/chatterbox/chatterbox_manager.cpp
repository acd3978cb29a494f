#include "engine/synthesis/chatterbox/chatterbox_manager.h"

#include "engine/foundation/app_logger.h"
#include "engine/foundation/number_text.h"
#include "engine/synthesis/chatterbox/chatterbox_error.h"

namespace corvenna {
namespace {

const AppLogger& logger() {
    static const AppLogger instance("ChatterboxManager");
    return instance;
}

std::string wholeMilliseconds(double seconds) {
    return std::to_string(static_cast<std::int64_t>(seconds * 1000.0));
}

} // namespace

std::string ChatterboxManager::timingLine(std::size_t sampleCount, std::int64_t speechTokens,
                                          double prefillSeconds, double decodeSeconds,
                                          std::int64_t decodeSteps, double flowSeconds,
                                          double vocoderSeconds) {
    const double perToken = decodeSeconds * 1000.0 / static_cast<double>(decodeSteps < 1 ? 1 : decodeSteps);
    return "Synthesized " + number_text::fixed(static_cast<double>(sampleCount) / 24000.0, 2) + "s (" +
           std::to_string(speechTokens) + " tokens): prefill " + wholeMilliseconds(prefillSeconds) +
           "ms, decode " + number_text::fixed(perToken, 1) + "ms/token, flow " +
           wholeMilliseconds(flowSeconds) + "ms, vocoder " + wholeMilliseconds(vocoderSeconds) + "ms";
}

void ChatterboxManager::initializeLocked(const DownloadProgressHandler& progressHandler,
                                         std::stop_token stop) {
    if (models_)
        return;
    models_ = ChatterboxModels::load(cacheRoot_, progressHandler, stop);
    logger().info("Chatterbox Multilingual models ready");
}

void ChatterboxManager::initialize(const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    std::lock_guard lock(mutex_);
    initializeLocked(progressHandler, stop);
}

ChatterboxManager::Audio ChatterboxManager::synthesize(std::string_view text, std::string_view language,
                                                       const ChatterboxSynthesizer::Options& options,
                                                       std::stop_token stop) {
    std::lock_guard lock(mutex_);
    initializeLocked(nullptr, stop);
    if (!models_)
        throw ChatterboxError::processingFailed("models unavailable");
    if (!synthesizer_)
        synthesizer_.emplace(*models_);
    auto result = synthesizer_->synthesize(text, language, options, stop);
    logger().info(timingLine(result.samples.size(), result.speechTokenCount, result.prefillSeconds,
                             result.decodeSeconds, result.decodeSteps, result.flowSeconds,
                             result.vocoderSeconds));
    return {std::move(result.samples), 24000};
}

} // namespace corvenna
