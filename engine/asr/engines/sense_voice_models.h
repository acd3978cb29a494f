#pragma once

#include "engine/asr/batch/token_vocabulary.h"
#include "engine/asr/engines/sense_voice_config.h"
#include "engine/models/download_types.h"
#include "engine/models/model_name_set.h"
#include "platform/neural/model.h"

#include <filesystem>
#include <memory>
#include <stop_token>

namespace corvenna {

// The SenseVoice recogniser's loaded set: front end (on the processor only), CTC encoder and the token
// vocabulary. A value: copies share the loaded models.
struct SenseVoiceModels {
    std::shared_ptr<platform::neural::Model> preprocessor;
    std::shared_ptr<platform::neural::Model> encoder;
    TokenVocabulary vocabulary;

    // Makes sure the precision's files are in the model folder and loads them, with the model hub's one
    // recovery after a failed load.
    static SenseVoiceModels downloadAndLoad(SenseVoiceEncoderPrecision precision,
                                            const DownloadProgressHandler& progressHandler = nullptr,
                                            std::stop_token stop = {});
    // The repository's folder under the models root; only the precision's encoder is fetched. Without
    // `force`, a folder where no file of the precision is incomplete is returned without network access;
    // with it, the folder is deleted first (a failed deletion is ignored).
    static std::filesystem::path download(SenseVoiceEncoderPrecision precision, bool force = false,
                                          const DownloadProgressHandler& progressHandler = nullptr,
                                          std::stop_token stop = {});
    static bool modelsExist(const std::filesystem::path& folder, SenseVoiceEncoderPrecision precision);
    // The front end on the processor only; the encoder on every unit for fp32, else on the processor and
    // neural engine. A model that is neither compiled nor a package is ASRError::processingFailed
    // "SenseVoice model not found: <name>"; the vocabulary reads as the Paraformer one.
    static SenseVoiceModels load(const std::filesystem::path& folder, SenseVoiceEncoderPrecision precision);

    // The three names the folder must hold for the precision.
    static ModelNameSet requiredFiles(SenseVoiceEncoderPrecision precision);
    static std::filesystem::path modelFolder();
};

} // namespace corvenna
