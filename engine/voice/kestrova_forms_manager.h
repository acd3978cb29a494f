#pragma once

#include "engine/models/download_types.h"
#include "engine/voice/kestrova_forms_result.h"
#include "platform/neural/model.h"
#include "platform/url.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

namespace corvenna {

// The option-scoring classifier: which of 2 to 32 short text options best fits a text context. The model
// reads bytes (no tokenizer) with fixed shapes; its declared interface is checked when the manager is made,
// and every prediction is checked before the softmax over the given options decides. Scoring calls take the
// manager's lock and leave nothing behind.
class KestrovaFormsManager {
public:
    static constexpr std::int64_t contextByteLimit = 224;
    static constexpr std::int64_t optionByteLimit = 96;
    static constexpr std::int64_t maximumOptions = 32;

    // Validates the model's interface: exactly the int32 inputs context_ids [1, 224], option_ids [1, 32, 96]
    // and option_mask [1, 32], and the float32 outputs logits and probabilities [1, 32] (others are allowed).
    // Throws KestrovaFormsError::invalidModel.
    explicit KestrovaFormsManager(std::shared_ptr<platform::neural::Model> model);
    KestrovaFormsManager(const KestrovaFormsManager&) = delete;
    KestrovaFormsManager& operator=(const KestrovaFormsManager&) = delete;

    // The model from the repository under `cacheDirectory` (the library's models root when none), downloaded
    // when needed, with the model repository's recovery; its errors pass through.
    static std::unique_ptr<KestrovaFormsManager>
    load(const std::optional<std::filesystem::path>& cacheDirectory,
         platform::neural::ComputeUnits computeUnits,
         const DownloadProgressHandler& progressHandler = nullptr, std::stop_token stop = {});
    // A local model package (".mlpackage", prepared and compiled; the copies are removed) or compiled model
    // (".mlmodelc"), named by a file URL.
    static std::unique_ptr<KestrovaFormsManager> load(const platform::Url& url,
                                                      platform::neural::ComputeUnits computeUnits);

    // Throws platform::CancellationError first when `stop` was requested, then KestrovaFormsInput's errors,
    // then the model's, then KestrovaFormsError::invalidOutput for a prediction that fails the checks.
    KestrovaFormsResult score(std::string_view context, std::span<const std::string> options,
                              std::stop_token stop = {});

private:
    std::mutex mutex_;
    std::shared_ptr<platform::neural::Model> model_;
};

} // namespace corvenna
