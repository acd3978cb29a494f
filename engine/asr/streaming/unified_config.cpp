#include "engine/asr/streaming/unified_config.h"

#include <stdexcept>

namespace corvenna {
namespace {

std::int64_t product(std::int64_t a, std::int64_t b) {
    std::int64_t result = 0;
    if (__builtin_mul_overflow(a, b, &result))
        throw std::overflow_error("Unified configuration value out of range");
    return result;
}

std::int64_t sum(std::int64_t a, std::int64_t b) {
    std::int64_t result = 0;
    if (__builtin_add_overflow(a, b, &result))
        throw std::overflow_error("Unified configuration value out of range");
    return result;
}

} // namespace

UnifiedConfig UnifiedConfig::parakeet(std::int64_t chunkFrames, std::int64_t rightFrames) {
    UnifiedConfig config;
    config.chunkFrames = chunkFrames;
    config.rightFrames = rightFrames;
    return config;
}

std::int64_t UnifiedConfig::chunkSamples() const {
    return product(chunkFrames, frameSamples);
}

std::int64_t UnifiedConfig::rightSamples() const {
    return product(rightFrames, frameSamples);
}

std::int64_t UnifiedConfig::windowSamples() const {
    return product(sum(sum(leftFrames, chunkFrames), rightFrames), frameSamples);
}

std::int64_t UnifiedConfig::latencyMs() const {
    if (sampleRate == 0)
        throw std::domain_error("Unified configuration has a sample rate of 0");
    return product(product(sum(chunkFrames, rightFrames), frameSamples), 1000) / sampleRate;
}

std::string UnifiedConfig::contextSuffix() const {
    return std::to_string(leftFrames) + "_" + std::to_string(chunkFrames) + "_" + std::to_string(rightFrames);
}

} // namespace corvenna
