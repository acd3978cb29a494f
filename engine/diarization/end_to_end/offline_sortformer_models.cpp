#include "engine/diarization/end_to_end/offline_sortformer_models.h"

#include "engine/foundation/ane_memory_optimizer.h"
#include "engine/foundation/app_logger.h"
#include "engine/foundation/elapsed_seconds.h"
#include "engine/foundation/number_text.h"
#include "engine/foundation/sortformer_error.h"
#include "engine/foundation/zero_copy_diarizer_feature_provider.h"
#include "engine/models/ml_model_configuration_utils.h"
#include "engine/models/model_hub.h"

#include <algorithm>
#include <chrono>

namespace corvenna {

namespace neural = platform::neural;

struct OfflineSortformerModels::Buffers {
    ANEMemoryOptimizer memoryOptimizer;
    neural::MultiArrayPtr mel;
    neural::MultiArrayPtr melLength;
};

namespace {

const AppLogger& logger() {
    static const AppLogger shared("OfflineSortformerModels");
    return shared;
}

} // namespace

OfflineSortformerModels::OfflineSortformerModels(const OfflineSortformerConfig& config,
                                                 std::shared_ptr<neural::Model> main,
                                                 double compilationDuration)
    : main_(std::move(main)), compilationDuration_(compilationDuration), config_(config),
      buffers_(std::make_shared<Buffers>()) {
    buffers_->mel = buffers_->memoryOptimizer.createAlignedArray(
        {1, OfflineSortformerConfig::melFeatures, OfflineSortformerConfig::windowMelFrames()},
        neural::ElementType::Float32);
    buffers_->melLength = buffers_->memoryOptimizer.createAlignedArray({1}, neural::ElementType::Int32);
}

OfflineSortformerModels OfflineSortformerModels::load(const OfflineSortformerConfig& config,
                                                      const std::filesystem::path& modelPath,
                                                      neural::ComputeUnits computeUnits) {
    const auto start = std::chrono::steady_clock::now();
    const auto compiled =
        modelPath.extension() == ".mlmodelc" ? modelPath : neural::Model::compileModel(modelPath);
    neural::ModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    auto main = neural::Model::load(compiled, configuration);
    const double elapsed = secondsSince(start);
    logger().info("Loaded offline Sortformer model in " + number_text::fixed(elapsed, 2) + "s " +
                  "(computeUnits=" + std::to_string(static_cast<int>(computeUnits)) + ")");
    return OfflineSortformerModels(config, std::move(main), elapsed);
}

OfflineSortformerModels OfflineSortformerModels::loadFromHuggingFace(
    const OfflineSortformerConfig& config, const std::optional<std::filesystem::path>& cacheDirectory,
    neural::ComputeUnits computeUnits, const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    const auto start = std::chrono::steady_clock::now();
    const auto root = cacheDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    const auto bundle = ModelNames::Sortformer::offlineBundle(config.precision);
    logger().info("Downloading offline Sortformer model: " + bundle + "...");
    const auto loaded = ModelHub::loadModels(Repo::sortformer, {bundle}, root, computeUnits, bundle,
                                             DownloadConfig::defaults(), progressHandler, stop);
    const auto found = loaded.find(bundle);
    if (found == loaded.end() || !found->second)
        throw SortformerError::modelLoadFailed("Failed to load offline Sortformer model from HuggingFace");
    const double elapsed = secondsSince(start);
    logger().info("Offline Sortformer model loaded from HuggingFace in " + number_text::fixed(elapsed, 2) +
                  "s");
    return OfflineSortformerModels(config, found->second, elapsed);
}

std::vector<float> OfflineSortformerModels::runOffline(std::span<const float> melTimeMajor,
                                                       std::int64_t validMelFrames) const {
    constexpr std::int64_t W = OfflineSortformerConfig::windowMelFrames();
    constexpr std::int64_t F = OfflineSortformerConfig::melFeatures;
    const std::int64_t available = static_cast<std::int64_t>(melTimeMajor.size()) / F;
    const std::int64_t n = std::clamp<std::int64_t>(std::min(W, validMelFrames), 0, available);
    auto& mel = *buffers_->mel;
    auto* data = mel.data<float>();
    const std::int64_t rowStride = mel.strides()[1];
    for (std::int64_t j = 0; j < F; ++j) {
        float* band = data + j * rowStride;
        for (std::int64_t i = 0; i < n; ++i)
            band[i] = melTimeMajor[static_cast<std::size_t>(i * F + j)];
        std::fill(band + n, band + W, 0.0f);
    }
    buffers_->melLength->data<std::int32_t>()[0] = static_cast<std::int32_t>(n);
    const ZeroCopyDiarizerFeatureProvider inputs(
        {{"mel", buffers_->mel}, {"mel_length", buffers_->melLength}});
    const auto outputs = main_->prediction(inputs);
    const auto predictions = outputs.multiArray("speaker_preds");
    if (!predictions || predictions->type() != neural::ElementType::Float32)
        throw SortformerError::inferenceFailed("Missing speaker_preds");
    return neural::floatValues(*predictions);
}

} // namespace corvenna
