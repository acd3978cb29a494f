#pragma once

#include "engine/asr/batch/token_vocabulary.h"
#include "engine/asr/engines/paraformer_config.h"
#include "engine/models/download_types.h"
#include "engine/models/model_name_set.h"
#include "platform/neural/model.h"

#include <filesystem>
#include <memory>
#include <stop_token>
#include <string_view>

namespace corvenna {

// The Paraformer recogniser's loaded set: front end (on the processor only), encoder, firing-weight model and
// decoder, and the token vocabulary. A value: copies share the loaded models.
struct ParaformerModels {
    std::shared_ptr<platform::neural::Model> preprocessor;
    std::shared_ptr<platform::neural::Model> encoder;
    std::shared_ptr<platform::neural::Model> cifAlphas;
    std::shared_ptr<platform::neural::Model> decoder;
    TokenVocabulary vocabulary;

    // Makes sure the files are in the model folder and loads them; a failed load (not a cancellation, a
    // transient network failure or offline mode) purges the folder, downloads again and loads once more.
    static ParaformerModels downloadAndLoad(ParaformerPrecision precision,
                                            const DownloadProgressHandler& progressHandler = nullptr,
                                            std::stop_token stop = {});
    // The repository's folder under the models root (both precisions are fetched). Without `force`, a folder
    // where no file of the precision is incomplete is returned without network access; with it, the folder
    // is deleted first (a failed deletion is ignored). Download errors pass through unchanged.
    static std::filesystem::path download(ParaformerPrecision precision, bool force = false,
                                          const DownloadProgressHandler& progressHandler = nullptr,
                                          std::stop_token stop = {});
    // No required file of the precision is missing or incomplete in the folder.
    static bool modelsExist(const std::filesystem::path& folder, ParaformerPrecision precision);
    // Loads the four models and the vocabulary from the folder without network access. A model that is
    // neither compiled nor a package is ASRError::processingFailed "Paraformer model not found: <name>".
    static ParaformerModels load(const std::filesystem::path& folder, ParaformerPrecision precision);

    // The five names the folder must hold for the precision.
    static ModelNameSet requiredFiles(ParaformerPrecision precision);
    // The folder of the repository under the models root.
    static std::filesystem::path modelFolder();

    // "vocab.json" of the folder: an array of pieces, or an object from decimal ids to pieces. A read error
    // passes through; any other shape is ASRError::processingFailed "Failed to parse vocab.json (expected
    // array or dict)".
    static TokenVocabulary loadVocabulary(const std::filesystem::path& folder);
};

} // namespace corvenna
