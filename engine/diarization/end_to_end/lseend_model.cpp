#include "engine/diarization/end_to_end/lseend_model.h"

#include "engine/diarization/end_to_end/lseend_error.h"
#include "engine/foundation/app_logger.h"
#include "engine/models/ml_model_configuration_utils.h"
#include "engine/models/model_hub.h"
#include "engine/models/repo.h"
#include "platform/private_files.h"

#include <algorithm>

namespace corvenna {
namespace {

namespace neural = platform::neural;

const AppLogger& logger() {
    static const AppLogger shared("LS-EEND Model");
    return shared;
}

std::shared_ptr<neural::Model> loadModel(const std::filesystem::path& url, neural::ComputeUnits units) {
    neural::ModelConfiguration configuration;
    configuration.computeUnits = units;
    return neural::Model::load(url, configuration);
}

LSEENDMetadata metadataOf(const neural::Model& model) {
    const auto& metadata = model.description().creatorDefinedMetadata;
    if (!metadata || !metadata->contains("config"))
        throw LSEENDError::initializationFailed("No `config` found in model metadata");
    const auto found = metadata->find("config");
    auto decoded = LSEENDMetadata::fromJson(platform::parseJson(found->second), "config");
    decoded.validate();
    return decoded;
}

std::string describeStrides(const neural::Strides& strides) {
    std::string text = "[";
    for (std::size_t i = 0; i < strides.size(); ++i)
        text += (i ? ", " : "") + std::to_string(strides[i]);
    return text + "]";
}

} // namespace

LSEENDModel::LSEENDModel(const std::filesystem::path& modelURL, neural::ComputeUnits computeUnits)
    : model_(loadModel(modelURL, computeUnits)), metadata_(metadataOf(*model_)) {}

std::unique_ptr<LSEENDModel>
LSEENDModel::loadFromHuggingFace(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                                 const std::optional<std::filesystem::path>& cacheDirectory,
                                 neural::ComputeUnits computeUnits,
                                 const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    const auto root = cacheDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    std::filesystem::create_directories(root);
    const auto repo = ModelNames::LSEEND::repo(variant);
    const auto repoFolder = root / folderName(repo);
    auto pathInRepo = ModelNames::LSEEND::fileName(variant, stepSize);
    if (const auto sub = subPath(repo); sub && !sub->empty())
        pathInRepo = std::string(*sub) + "/" + pathInRepo;
    const auto modelURL = repoFolder / pathInRepo;
    std::error_code error;
    if (std::filesystem::exists(modelURL, error))
        return std::make_unique<LSEENDModel>(modelURL, computeUnits);
    logger().info("Models not found in cache at " + modelURL.string() + "; downloading " + pathInRepo + "…");
    ModelHub::downloadSubdirectory(repo, pathInRepo, repoFolder, DownloadConfig::defaults(), progressHandler,
                                   nullptr, nullptr, std::move(stop));
    if (!std::filesystem::exists(modelURL, error))
        throw LSEENDError::initializationFailed("HF download completed but mlmodelc missing at " +
                                                modelURL.string() + ". " + "Expected HF path: " + pathInRepo);
    return std::make_unique<LSEENDModel>(modelURL, computeUnits);
}

std::vector<float> LSEENDModel::predict(LSEENDInput& input) const {
    std::lock_guard guard(lock_);
    model_->prediction(input, input.predictionOptions());
    const auto& probs = *input.outputProbs();
    const std::int64_t chunk = metadata_.chunkSize;
    const std::int64_t speakers = metadata_.maxSpeakers;
    const auto warmup = std::max<std::int64_t>(0, input.warmupFrames);
    const std::int64_t rows = chunk - warmup;
    if (rows < 1 || speakers < 1)
        return {};
    const auto& strides = probs.strides();
    if (strides.empty() || strides.back() != 1)
        throw LSEENDError::inferenceFailed(
            "Probs innermost stride must be 1. CoreML model produced strides: " + describeStrides(strides) +
            ".");
    const std::int64_t rowStride = strides.size() >= 2 ? strides[1] : speakers;
    const float* first = probs.data<float>();
    std::vector<float> values(static_cast<std::size_t>(rows * speakers), 0.0f);
    for (std::int64_t r = 0; r < rows; ++r)
        std::copy_n(first + (warmup + r) * rowStride, speakers, values.begin() + r * speakers);
    return values;
}

} // namespace corvenna
