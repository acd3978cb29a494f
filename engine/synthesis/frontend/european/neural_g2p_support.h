#pragma once

#include "engine/foundation/app_logger.h"
#include "platform/neural/model.h"
#include "platform/neural/multi_array.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

// What the two neural grapheme-to-phoneme models share.
namespace corvenna::neural_g2p {

// Runs load. When it fails and the environment holds CI, logs the warning and returns false; outside CI the
// failure passes on.
bool loadOrWarnInCi(const std::function<void()>& load, const AppLogger& logger, const std::string& warning);

// The folder "Models/kokoro" of the synthesis cache, made when missing.
std::filesystem::path sharedModelFolder();

// The most ids the model's sequence input accepts along its last dimension: the declared maximum, or 1,024
// when it declares none.
std::int64_t declaredSequenceBound(const platform::neural::Model& model, std::string_view input);

// The named multi-array output of one prediction; null when the prediction fails (its own error is dropped:
// the models' callers report their own) or gives no such array.
platform::neural::MultiArrayPtr predictedArray(const platform::neural::Model& model,
                                               const platform::neural::FeatureProvider& input,
                                               std::string_view output);

// An int32 array of shape [1, n] holding the values.
platform::neural::MultiArrayPtr int32Row(std::span<const std::int32_t> values);

} // namespace corvenna::neural_g2p
