#pragma once

#include "engine/asr/batch/asr_model_version.h"
#include "engine/asr/batch/token_vocabulary.h"
#include "engine/foundation/app_logger.h"
#include "engine/models/download_types.h"
#include "engine/models/model_name_set.h"
#include "engine/models/parakeet_encoder_precision.h"
#include "platform/neural/model.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace corvenna {

// A loaded Parakeet TDT model set: its models, the configuration they were loaded with, the vocabulary and
// the version. Copies share the models; a set never changes once made.
//
// Folders: download(), load() and the presence checks read the set from the version's repository folder
// beside the folder they are given (its parent followed by the repository's folder name), so only the parent
// of that folder matters; loadLocal() reads the folder it is given. Operations block; `stop` cancels
// downloads.
struct AsrModels {
    std::shared_ptr<platform::neural::Model> encoder; // null for tdtCtc110m, whose preprocessor encodes
    std::shared_ptr<platform::neural::Model> preprocessor;
    std::shared_ptr<platform::neural::Model> decoder;
    std::shared_ptr<platform::neural::Model> joint;
    std::shared_ptr<platform::neural::Model> ctcHead; // tdtCtc110m, or a loadLocal() folder that has one
    platform::neural::ModelConfiguration configuration;
    TokenVocabulary vocabulary;
    AsrModelVersion version = AsrModelVersion::v3;

    bool usesSplitFrontend() const { return !hasFusedEncoder(version); }

    // The files besides "Preprocessor.mlmodelc".
    struct FileNames {
        std::string encoder;
        std::string decoder;
        std::string joint;
        std::string vocabulary;
    };
    static FileNames getModelFileNames(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision);
    // The compiled model folders that must exist for the version to count as present.
    static ModelNameSet getRequiredModels(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision);
    // The version's repository folder beside `from`.
    static std::filesystem::path repoPath(const std::filesystem::path& from, AsrModelVersion version);

    static const ModelNameSet& requiredModelNames();
    static std::filesystem::path defaultCacheDirectory(AsrModelVersion version);
    // CPU and Neural Engine, low-precision accumulation allowed.
    static platform::neural::ModelConfiguration defaultConfiguration();
    // CPU only when the environment holds CI (any value), else CPU and Neural Engine.
    static platform::neural::ModelConfiguration optimizedConfiguration(bool enableFP16 = true);
    static platform::neural::PredictionOptions optimizedPredictionOptions();

    // Throws AsrModelsError loadingFailed for the versions whose compressed encoders need runtime operations
    // the system lacks (vondrel and quorin2). The runtime here decides at load time, so this always passes.
    static void checkPlatformSupport(AsrModelVersion version);
    static void checkPlatformSupport(AsrModelVersion version, bool compressedEncoderOperationsAvailable);

    static std::filesystem::path
    download(const std::optional<std::filesystem::path>& to = std::nullopt, bool force = false,
             AsrModelVersion version = AsrModelVersion::v3,
             ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
             const DownloadProgressHandler& progressHandler = nullptr, std::stop_token stop = {});
    static AsrModels
    load(const std::filesystem::path& from,
         const std::optional<platform::neural::ModelConfiguration>& configuration = std::nullopt,
         AsrModelVersion version = AsrModelVersion::v3,
         ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
         std::optional<platform::neural::ComputeUnits> encoderComputeUnits = std::nullopt,
         const DownloadProgressHandler& progressHandler = nullptr, std::stop_token stop = {});
    static AsrModels
    downloadAndLoad(const std::optional<std::filesystem::path>& to = std::nullopt,
                    const std::optional<platform::neural::ModelConfiguration>& configuration = std::nullopt,
                    AsrModelVersion version = AsrModelVersion::v3,
                    ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
                    std::optional<platform::neural::ComputeUnits> encoderComputeUnits = std::nullopt,
                    const DownloadProgressHandler& progressHandler = nullptr, std::stop_token stop = {});
    static AsrModels
    loadFromCache(const std::optional<platform::neural::ModelConfiguration>& configuration = std::nullopt,
                  AsrModelVersion version = AsrModelVersion::v3,
                  std::optional<platform::neural::ComputeUnits> encoderComputeUnits = std::nullopt,
                  const DownloadProgressHandler& progressHandler = nullptr, std::stop_token stop = {});
    static AsrModels loadWithAutoRecovery(
        const std::optional<std::filesystem::path>& from = std::nullopt,
        const std::optional<platform::neural::ModelConfiguration>& configuration = std::nullopt,
        std::optional<platform::neural::ComputeUnits> encoderComputeUnits = std::nullopt,
        const DownloadProgressHandler& progressHandler = nullptr, std::stop_token stop = {});
    // Everything from the folder itself, without network: throws AsrModelsError modelNotFound for a missing
    // file and loadingFailed when the vocabulary lacks an id below the blank id.
    static AsrModels
    loadLocal(const std::filesystem::path& from, AsrModelVersion version = AsrModelVersion::v3,
              const std::optional<platform::neural::ModelConfiguration>& configuration = std::nullopt,
              ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
              std::optional<platform::neural::ComputeUnits> encoderComputeUnits = std::nullopt);

    // Every required model folder and the vocabulary exist; nothing is opened.
    static bool modelsExist(const std::filesystem::path& at, AsrModelVersion version,
                            ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8);
    // The same for the version the path names (v3 when it names none).
    static bool modelsExist(const std::filesystem::path& at);
    // Loads each model of the cached set on the processor; false (with the reason in the log) when one fails.
    static bool isModelValid(AsrModelVersion version = AsrModelVersion::v3,
                             ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8);

    // The vocabulary file: throws AsrModelsError modelNotFound when it is missing and loadingFailed when it
    // cannot be read as a vocabulary.
    static TokenVocabulary parseVocabulary(const std::filesystem::path& file);

    static const AppLogger& logger();

private:
    static void ensureVocabularyDownloaded(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
                                           const std::filesystem::path& targetDir, std::stop_token stop);
};

// "cpuOnly", "cpuAndGPU", "all", "cpuAndNeuralEngine", or "unknown(<raw value>)".
std::string computeUnitsName(platform::neural::ComputeUnits units);

} // namespace corvenna
