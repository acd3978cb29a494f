#pragma once

#include "engine/foundation/tokenizer.h"
#include "engine/models/canary_precision.h"
#include "engine/models/download_types.h"
#include "platform/neural/model.h"

#include <filesystem>
#include <memory>
#include <stop_token>

namespace corvenna {

// The Canary recogniser's loaded set: front end (on the processor only), encoder and decoder of one
// precision, projection to token scores, and the token vocabulary. A value: copies share the loaded models.
struct CanaryModels {
    std::shared_ptr<platform::neural::Model> preprocessor;
    std::shared_ptr<platform::neural::Model> encoder;
    std::shared_ptr<platform::neural::Model> decoder;
    std::shared_ptr<platform::neural::Model> projection;
    std::shared_ptr<const Tokenizer> tokenizer;

    // Makes sure the precision's files are in the model folder and loads them. A load that fails on a
    // damaged cache is retried once after the folder was downloaded again (never offline, after a
    // cancellation or a transient network failure).
    static CanaryModels downloadAndLoad(CanaryPrecision precision,
                                        const DownloadProgressHandler& progressHandler = nullptr,
                                        std::stop_token stop = {});
    // The repository's folder under the models root; only the precision's five files are fetched. Without
    // `force`, a folder where none of them is missing or incomplete is returned without network access
    // ("Canary models already present at: <path>"); with it, the folder is deleted first (a failed deletion
    // is ignored). Download errors pass through unchanged.
    static std::filesystem::path download(CanaryPrecision precision, bool force = false,
                                          const DownloadProgressHandler& progressHandler = nullptr,
                                          std::stop_token stop = {});
    // None of the precision's five files is missing or incomplete in the folder.
    static bool modelsExist(const std::filesystem::path& folder, CanaryPrecision precision);
    // Loads the four models and the vocabulary from the folder without network access. A model that is
    // neither compiled nor a package is ASRError::processingFailed "Canary model not found: <name>";
    // vocabulary and runtime errors pass through.
    static CanaryModels load(const std::filesystem::path& folder, CanaryPrecision precision);

    // The repository's folder under the models root.
    static std::filesystem::path modelFolder();
    // Where the encoder and decoder of the precision run: the processor only for int8, else the processor
    // and the neural engine.
    static platform::neural::ComputeUnits encoderDecoderComputeUnits(CanaryPrecision precision);
};

} // namespace corvenna
