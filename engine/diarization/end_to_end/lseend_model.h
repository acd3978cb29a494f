#pragma once

#include "engine/diarization/end_to_end/lseend_input.h"
#include "engine/diarization/end_to_end/lseend_metadata.h"
#include "engine/models/download_types.h"
#include "engine/models/model_names.h"
#include "platform/neural/model.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

namespace corvenna {

// A loaded LS-EEND model with its hyper-parameters. Predictions are serialised by the model's own lock, so
// one model may serve several streams.
class LSEENDModel {
public:
    // Loads a compiled model folder and decodes its "config" metadata (LSEENDError initializationFailed "No
    // `config` found in model metadata" without it, the decoder's error for a bad one, initializationFailed
    // for values that give no geometry).
    LSEENDModel(const std::filesystem::path& modelURL, platform::neural::ComputeUnits computeUnits);

    // The variant's model for the step size from the cache under `cacheDirectory` (the models root by
    // default), downloaded when it is not there; a cached model is loaded without any check.
    static std::unique_ptr<LSEENDModel>
    loadFromHuggingFace(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                        const std::optional<std::filesystem::path>& cacheDirectory,
                        platform::neural::ComputeUnits computeUnits,
                        const DownloadProgressHandler& progressHandler = nullptr, std::stop_token stop = {});

    const LSEENDMetadata& metadata() const { return metadata_; }

    // Runs the model on the input's buffers and returns its (chunkSize − warmupFrames) × maxSpeakers
    // probabilities after the warm-up rows; the new state is left in the input's state arrays.
    std::vector<float> predict(LSEENDInput& input) const;

private:
    std::shared_ptr<platform::neural::Model> model_;
    LSEENDMetadata metadata_;
    mutable std::mutex lock_;
};

} // namespace corvenna
