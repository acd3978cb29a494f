#include "engine/diarization/offline/offline_diarizer_models.h"

#include "engine/diarization/offline/offline_diarization_error.h"
#include "engine/foundation/app_logger.h"
#include "engine/foundation/number_text.h"
#include "engine/models/ml_model_configuration_utils.h"
#include "engine/models/model_hub.h"
#include "engine/models/model_names.h"
#include "engine/models/repo.h"
#include "platform/crypto.h"
#include "platform/json.h"
#include "platform/mapped_file.h"

#include <bit>
#include <chrono>
#include <cstring>

namespace corvenna {
namespace {

namespace Names = ModelNames::OfflineDiarizer;
using platform::neural::ComputeUnits;

const AppLogger& logger() {
    static const AppLogger shared("OfflineDiarizerModels");
    return shared;
}

std::string_view computeUnitsName(ComputeUnits units) {
    switch (units) {
    case ComputeUnits::cpuOnly:
        return ".cpuOnly";
    case ComputeUnits::cpuAndGPU:
        return ".cpuAndGPU";
    case ComputeUnits::all:
        return ".all";
    case ComputeUnits::cpuAndNeuralEngine:
        return ".cpuAndNeuralEngine";
    }
    return ".unknown";
}

OfflineDiarizerModels::ModelPtr required(const ModelHub::LoadedModels& models, std::string_view file,
                                         std::string_view name) {
    const auto found = models.find(file);
    if (found == models.end() || !found->second)
        throw OfflineDiarizationError::modelNotLoaded(std::string(name));
    return found->second;
}

// The text with every character outside the standard Base64 alphabet (and its padding) left out.
std::string base64Alphabet(std::string_view text) {
    std::string kept;
    for (const char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
            c == '/' || c == '=')
            kept.push_back(c);
    }
    return kept;
}

} // namespace

std::filesystem::path OfflineDiarizerModels::defaultModelsDirectory() {
    return MLModelConfigurationUtils::defaultModelsDirectory();
}

OfflineDiarizerModels
OfflineDiarizerModels::load(const std::optional<std::filesystem::path>& directory,
                            const std::optional<platform::neural::ModelConfiguration>& configuration,
                            const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    const auto folder = directory.value_or(defaultModelsDirectory());
    logger().info("Loading offline diarization models from " + folder.string());
    const auto start = std::chrono::steady_clock::now();
    const ComputeUnits units = configuration ? configuration->computeUnits : ComputeUnits::all;

    const std::vector<std::string> firstPass{std::string(Names::segmentationFile),
                                             std::string(Names::embeddingFile),
                                             std::string(Names::pldaRhoFile)};
    const auto loaded = ModelHub::loadModels(Repo::diarizer, firstPass, folder, units, "offline",
                                             DownloadConfig::defaults(), progressHandler, stop);
    OfflineDiarizerModels models;
    models.segmentationModel = required(loaded, Names::segmentationFile, Names::segmentation);
    models.embeddingModel = required(loaded, Names::embeddingFile, Names::embedding);
    models.pldaRhoModel = required(loaded, Names::pldaRhoFile, Names::pldaRho);

    const auto fbank =
        ModelHub::loadModels(Repo::diarizer, {std::string(Names::fbankFile)}, folder, ComputeUnits::cpuOnly,
                             "offline", DownloadConfig::defaults(), progressHandler, stop);
    models.fbankModel = required(fbank, Names::fbankFile, Names::fbank);
    models.pldaPsi = loadPLDAPsi(folder);
    models.compilationDuration =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    logger().info(
        "Offline diarization models ready (compile: " + number_text::fixed(models.compilationDuration, 2) +
        "s, computeUnits: segmentation/embedding/plda=" + std::string(computeUnitsName(units)) +
        ", fbank=.cpuOnly)");
    return models;
}

std::vector<double> OfflineDiarizerModels::loadPLDAPsi(const std::filesystem::path& directory) {
    const std::string cacheFolder = folderName(Repo::diarizer);
    const std::filesystem::path candidates[] = {
        directory / Names::pldaParameters,
        directory / cacheFolder / Names::pldaParameters,
        directory / std::string(name(Repo::diarizer)) / Names::pldaParameters,
        directory / (cacheFolder + "-offline") / Names::pldaParameters,
    };
    const std::filesystem::path* file = nullptr;
    for (const auto& candidate : candidates) {
        std::error_code error;
        if (std::filesystem::exists(candidate, error)) {
            file = &candidate;
            break;
        }
    }
    if (file == nullptr)
        throw OfflineDiarizationError::processingFailed("PLDA parameters file not found in " +
                                                        directory.string());

    const platform::MappedFile mapped(*file);
    const auto bytes = mapped.bytes();
    const auto json =
        platform::parseJson(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    const auto decodeFailure = [] {
        return OfflineDiarizationError::processingFailed("Failed to decode PLDA psi parameters");
    };
    if (!json.is_object() || !json.contains("tensors") || !json["tensors"].is_object())
        throw decodeFailure();
    const auto& tensors = json["tensors"];
    if (!tensors.contains("psi") || !tensors["psi"].is_object())
        throw decodeFailure();
    const auto& psi = tensors["psi"];
    if (!psi.contains("data_base64") || !psi["data_base64"].is_string())
        throw decodeFailure();
    const auto data = platform::crypto::base64Decode(base64Alphabet(psi["data_base64"].get<std::string>()));
    if (!data)
        throw decodeFailure();
    if (data->size() < 4)
        throw OfflineDiarizationError::processingFailed("PLDA psi tensor is empty");
    std::vector<double> values(data->size() / 4);
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint32_t word = 0;
        for (int b = 3; b >= 0; --b)
            word = word << 8 | static_cast<unsigned char>((*data)[i * 4 + static_cast<std::size_t>(b)]);
        values[i] = static_cast<double>(std::bit_cast<float>(word));
    }
    return values;
}

} // namespace corvenna
