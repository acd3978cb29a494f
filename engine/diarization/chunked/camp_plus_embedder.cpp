#include "engine/diarization/chunked/camp_plus_embedder.h"

#include "engine/diarization/common/finite_samples.h"
#include "engine/foundation/app_logger.h"
#include "engine/foundation/asr_error.h"
#include "engine/foundation/audio_converter.h"
#include "engine/models/ml_model_configuration_utils.h"
#include "engine/models/model_hub.h"
#include "engine/models/model_names.h"
#include "engine/models/repo.h"
#include "platform/neural/feature_provider.h"

#include <algorithm>
#include <cmath>

namespace corvenna {
namespace {

namespace neural = platform::neural;
namespace Names = ModelNames::CampPlus;

const AppLogger& logger() {
    static const AppLogger shared("CampPlusModels");
    return shared;
}

bool isThere(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

std::shared_ptr<neural::Model> loadOne(const std::filesystem::path& folder, std::string_view base,
                                       neural::ComputeUnits units) {
    neural::ModelConfiguration configuration;
    configuration.computeUnits = units;
    const auto compiled = folder / (std::string(base) + ".mlmodelc");
    if (isThere(compiled))
        return neural::Model::load(compiled, configuration);
    const auto package = folder / (std::string(base) + ".mlpackage");
    if (isThere(package))
        return neural::Model::load(neural::Model::compileModel(package), configuration);
    throw ASRError::processingFailed("CAM++ model not found: " + std::string(base));
}

} // namespace

std::filesystem::path CampPlusModels::modelFolder() {
    return MLModelConfigurationUtils::defaultModelsDirectory(Repo::campPlus);
}

bool CampPlusModels::modelsExist(const std::filesystem::path& folder) {
    return isThere(folder / Names::preprocessorFile) && isThere(folder / Names::modelFile);
}

std::filesystem::path CampPlusModels::download(bool force, const DownloadProgressHandler& progressHandler,
                                               std::stop_token stop) {
    const auto folder = modelFolder();
    if (force) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    } else if (modelsExist(folder)) {
        logger().info("CAM++ models already present at: " + folder.string());
        return folder;
    }
    logger().info("Downloading CAM++ models from HuggingFace...");
    ModelHub::download(Repo::campPlus, MLModelConfigurationUtils::defaultModelsDirectory(), std::nullopt, {},
                       DownloadConfig::defaults(), progressHandler, nullptr, std::move(stop));
    return folder;
}

CampPlusModels CampPlusModels::load(const std::filesystem::path& folder) {
    auto preprocessor = loadOne(folder, Names::preprocessor, neural::ComputeUnits::cpuOnly);
    auto model = loadOne(folder, Names::model, neural::ComputeUnits::cpuAndGPU);
    logger().info("Loaded CAM++ speaker-embedding models");
    return {std::move(preprocessor), std::move(model)};
}

CampPlusModels CampPlusModels::downloadAndLoad(const DownloadProgressHandler& progressHandler,
                                               std::stop_token stop) {
    return load(download(false, progressHandler, std::move(stop)));
}

CampPlusEmbedder::CampPlusEmbedder(CampPlusModels models) : models_(std::move(models)) {}

std::unique_ptr<CampPlusEmbedder> CampPlusEmbedder::load(const DownloadProgressHandler& progressHandler,
                                                         std::stop_token stop) {
    return std::make_unique<CampPlusEmbedder>(
        CampPlusModels::downloadAndLoad(progressHandler, std::move(stop)));
}

std::vector<float> CampPlusEmbedder::embed(std::span<const float> audio) {
    if (firstNonFiniteSample(audio))
        throw ASRError::invalidAudioData();
    std::lock_guard guard(lock_);
    const auto waveform =
        neural::MultiArray::make({1, static_cast<std::int64_t>(audio.size())}, neural::ElementType::Float32);
    auto* data = waveform->data<float>();
    std::transform(audio.begin(), audio.end(), data, [](float x) { return x * 32768.0f; });
    const auto features =
        models_.preprocessor->prediction(neural::DictionaryFeatureProvider({{"waveform", waveform}}))
            .multiArray("features");
    if (!features)
        throw ASRError::processingFailed("CAM++ preprocessor produced no `features`");
    const auto output = models_.model->prediction(neural::DictionaryFeatureProvider({{"feats", features}}))
                            .multiArray("embedding");
    if (!output)
        throw ASRError::processingFailed("CAM++ produced no `embedding`");
    auto embedding = neural::floatValues(*output);
    float squares = 0;
    for (const float value : embedding)
        squares += value * value;
    const float norm = std::sqrt(squares);
    const float divisor = norm > 1e-9f ? norm : 1e-9f;
    for (auto& value : embedding)
        value /= divisor;
    return embedding;
}

std::vector<float> CampPlusEmbedder::embed(const std::filesystem::path& audioFile) {
    const auto samples = AudioConverter().resampleAudioFile(audioFile);
    return embed(samples);
}

float CampPlusEmbedder::cosine(std::span<const float> a, std::span<const float> b) {
    float sum = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        sum += a[i] * b[i];
    return sum;
}

} // namespace corvenna
