#include "engine/asr/vocabulary/context_biasing_constants.h"

#include "engine/foundation/decimal_float.h"
#include "engine/foundation/decimal_integer.h"
#include "platform/ascii.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace corvenna {
namespace {

std::optional<std::string_view> setValue(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    return std::string_view(value);
}

} // namespace

std::optional<std::int64_t> ContextBiasingConstants::environmentInteger(const char* name) {
    const auto value = setValue(name);
    return value ? parseDecimalInteger(*value) : std::nullopt;
}

std::optional<float> ContextBiasingConstants::environmentFloat(const char* name) {
    const auto value = setValue(name);
    const auto parsed = value ? parseDecimalFloat(*value) : std::nullopt;
    if (!parsed || !std::isfinite(*parsed))
        return std::nullopt;
    return parsed;
}

std::optional<bool> ContextBiasingConstants::environmentBool(const char* name) {
    const auto value = setValue(name);
    if (!value)
        return std::nullopt;
    const std::string word = platform::ascii::lowercased(*value);
    if (word == "1" || word == "true" || word == "yes" || word == "on")
        return true;
    if (word == "0" || word == "false" || word == "no" || word == "off")
        return false;
    return std::nullopt;
}

std::int64_t ContextBiasingConstants::defaultShortTermCbwTaperPivot() {
    return environmentInteger("BRISTAL_CBW_TAPER_PIVOT").value_or(1);
}

float ContextBiasingConstants::defaultShortTermCbwTaperExponent() {
    return environmentFloat("BRISTAL_CBW_TAPER_EXP").value_or(2.0f);
}

float ContextBiasingConstants::defaultSpotterRescueMinSimilarity() {
    return environmentFloat("BRISTAL_SPOTTER_MIN_SIM").value_or(0.0f);
}

float ContextBiasingConstants::defaultSpotterRescueMultiWordMinSimilarity() {
    return environmentFloat("BRISTAL_SPOTTER_MIN_SIM_MULTI").value_or(0.0f);
}

bool ContextBiasingConstants::defaultSpotterRescueEnabled() {
    return environmentBool("BRISTAL_SPOTTER_RESCUE").value_or(true);
}

ContextBiasingConstants::VocabSizeConfig ContextBiasingConstants::rescorerConfig(std::int64_t vocabSize) {
    if (vocabSize > extraLargeVocabThreshold)
        return {0.6f, 4.5f};
    if (vocabSize > largeVocabThreshold)
        return {0.55f, 4.5f};
    return {0.5f, 4.5f};
}

} // namespace corvenna
