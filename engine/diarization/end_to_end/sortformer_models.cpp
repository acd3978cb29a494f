#include "engine/diarization/end_to_end/sortformer_models.h"

#include "engine/diarization/common/ci_model_configuration.h"
#include "engine/foundation/ane_memory_optimizer.h"
#include "engine/foundation/app_logger.h"
#include "engine/foundation/decimal_integer.h"
#include "engine/foundation/elapsed_seconds.h"
#include "engine/foundation/number_text.h"
#include "engine/foundation/sortformer_error.h"
#include "engine/foundation/system_info.h"
#include "engine/foundation/zero_copy_diarizer_feature_provider.h"
#include "engine/models/ml_model_configuration_utils.h"
#include "engine/models/model_hub.h"
#include "platform/enum_names.h"

#include <algorithm>
#include <chrono>

namespace corvenna {

namespace neural = platform::neural;

struct SortformerModels::Buffers {
    ANEMemoryOptimizer memoryOptimizer;
    neural::MultiArrayPtr chunk, fifo, spkcache;
    neural::MultiArrayPtr chunkLength, fifoLength, spkcacheLength;
};

namespace {

const AppLogger& logger() {
    static const AppLogger shared("SortformerModels");
    return shared;
}

void setLength(neural::MultiArray& buffer, std::int64_t value) {
    buffer.data<std::int32_t>()[0] = static_cast<std::int32_t>(value);
}

std::optional<std::vector<float>> floatsOf(const neural::DictionaryFeatureProvider& outputs,
                                           std::string_view name, neural::ElementType type) {
    const auto array = outputs.multiArray(name);
    if (!array || array->type() != type)
        return std::nullopt;
    return neural::floatValues(*array);
}

std::optional<std::int64_t> firstInteger(const neural::DictionaryFeatureProvider& outputs,
                                         std::string_view name) {
    const auto array = outputs.multiArray(name);
    if (!array || array->type() != neural::ElementType::Int32 || array->count() < 1)
        return std::nullopt;
    return static_cast<std::int64_t>(array->value(0));
}

} // namespace

SortformerModels::SortformerModels(const SortformerConfig& config, std::shared_ptr<neural::Model> main,
                                   double compilationDuration)
    : main_(std::move(main)), compilationDuration_(compilationDuration),
      buffers_(std::make_shared<Buffers>()) {
    const std::int64_t dims = SortformerConfig::preEncoderDims;
    auto& pool = buffers_->memoryOptimizer;
    buffers_->chunk = pool.createAlignedArray({1, config.chunkMelFrames(), SortformerConfig::melFeatures},
                                              neural::ElementType::Float32);
    buffers_->fifo = pool.createAlignedArray({1, config.fifoLen, dims}, neural::ElementType::Float32);
    buffers_->spkcache = pool.createAlignedArray({1, config.spkcacheLen, dims}, neural::ElementType::Float32);
    buffers_->chunkLength = pool.createAlignedArray({1}, neural::ElementType::Int32);
    buffers_->fifoLength = pool.createAlignedArray({1}, neural::ElementType::Int32);
    buffers_->spkcacheLength = pool.createAlignedArray({1}, neural::ElementType::Int32);
}

SortformerModels SortformerModels::load(const SortformerConfig& config,
                                        const std::filesystem::path& mainModelPath,
                                        std::optional<neural::ComputeUnits> computeUnits) {
    logger().info("Loading Sortformer models from local paths (combined pipeline mode)");
    const auto start = std::chrono::steady_clock::now();
    logger().info("Compiling main model...");
    const auto compiled = neural::Model::compileModel(mainModelPath);
    neural::ModelConfiguration configuration;
    configuration.computeUnits = computeUnits.value_or(recommendedComputeUnits(config));
    auto main = neural::Model::load(compiled, configuration);
    logger().info("Loaded main Sortformer model (computeUnits=" +
                  std::to_string(static_cast<int>(configuration.computeUnits)) + ")");
    const double elapsed = secondsSince(start);
    logger().info("Models loaded in " + number_text::fixed(elapsed, 2) + "s");
    return SortformerModels(config, std::move(main), elapsed);
}

SortformerModels
SortformerModels::loadFromHuggingFace(const SortformerConfig& config,
                                      const std::optional<std::filesystem::path>& cacheDirectory,
                                      std::optional<neural::ComputeUnits> computeUnits,
                                      const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    logger().info("Loading Sortformer models from HuggingFace...");
    const auto start = std::chrono::steady_clock::now();
    const auto root = cacheDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    if (!config.modelVariant)
        throw SortformerError::modelLoadFailed("Unsupported Sortformer configuration");
    const auto bundle = ModelNames::Sortformer::fileName(*config.modelVariant, config.precision);
    logger().info("Downloading Sortformer models from HuggingFace from bundle: " + bundle + "...");
    const auto units = computeUnits.value_or(recommendedComputeUnits(config));
    const auto loaded = ModelHub::loadModels(Repo::sortformer, {bundle}, root, units, bundle,
                                             DownloadConfig::defaults(), progressHandler, stop);
    const auto found = loaded.find(bundle);
    if (found == loaded.end() || !found->second)
        throw SortformerError::modelLoadFailed("Failed to load Sortformer models from HuggingFace");
    const double elapsed = secondsSince(start);
    logger().info("Sortformer models loaded from HuggingFace in " + number_text::fixed(elapsed, 2) + "s");
    return SortformerModels(config, found->second, elapsed);
}

std::optional<SortformerModels::EmbeddedConfig> SortformerModels::embeddedConfig() const {
    const auto& metadata = main_->description().creatorDefinedMetadata;
    if (!metadata)
        return std::nullopt;
    const auto read = [&](std::string_view key) -> std::optional<std::int64_t> {
        const auto found = metadata->find(key);
        return found == metadata->end() ? std::nullopt : parseDecimalInteger(found->second);
    };
    const auto chunkLen = read("chunk_len");
    const auto left = read("chunk_left_context");
    const auto right = read("chunk_right_context");
    const auto fifo = read("fifo_len");
    const auto cache = read("spkcache_len");
    if (!chunkLen || !left || !right || !fifo || !cache)
        return std::nullopt;
    return EmbeddedConfig{*chunkLen, *left, *right, *fifo, *cache};
}

SortformerModels::MainModelOutput
SortformerModels::runMainModel(std::span<const float> chunk, std::int64_t chunkLength,
                               std::span<const float> spkcache, std::int64_t spkcacheLength,
                               std::span<const float> fifo, std::int64_t fifoLength,
                               const SortformerConfig&) const {
    auto& buffers = *buffers_;
    buffers.memoryOptimizer.optimizedCopy(chunk, *buffers.chunk, 0, true);
    buffers.memoryOptimizer.optimizedCopy(fifo, *buffers.fifo, 0, true);
    buffers.memoryOptimizer.optimizedCopy(spkcache, *buffers.spkcache, 0, true);
    setLength(*buffers.chunkLength, chunkLength);
    setLength(*buffers.fifoLength, fifoLength);
    setLength(*buffers.spkcacheLength, spkcacheLength);
    const ZeroCopyDiarizerFeatureProvider inputs({{"chunk", buffers.chunk},
                                                  {"chunk_lengths", buffers.chunkLength},
                                                  {"spkcache", buffers.spkcache},
                                                  {"spkcache_lengths", buffers.spkcacheLength},
                                                  {"fifo", buffers.fifo},
                                                  {"fifo_lengths", buffers.fifoLength}});
    const auto outputs = main_->prediction(inputs);

    MainModelOutput result;
    auto predictions = floatsOf(outputs, "speaker_preds_out", neural::ElementType::Float32);
    if (!predictions)
        predictions = floatsOf(outputs, "speaker_preds", neural::ElementType::Float32);
    if (!predictions)
        throw SortformerError::inferenceFailed("Missing speaker_preds or speaker_preds_out");
    result.predictions = std::move(*predictions);
    auto length = firstInteger(outputs, "chunk_pre_encoder_lengths_out");
    if (!length)
        length = firstInteger(outputs, "chunk_pre_encoder_lengths");
    if (!length)
        throw SortformerError::inferenceFailed(
            "Missing chunk_pre_encoder_lengths or chunk_pre_encoder_lengths_out");
    result.chunkLength = *length;
    auto embeddings = floatsOf(outputs, "chunk_pre_encoder_embs_out", neural::ElementType::Float32);
    if (!embeddings)
        embeddings = floatsOf(outputs, "chunk_pre_encoder_embs", neural::ElementType::Float32);
    if (!embeddings)
        embeddings = floatsOf(outputs, "chunk_pre_encoder_embs_out", neural::ElementType::Float16);
    if (!embeddings)
        throw SortformerError::inferenceFailed("Missing chunk_pre_encoder_embs_out");
    result.chunkEmbeddings = std::move(*embeddings);
    return result;
}

neural::ComputeUnits
SortformerModels::recommendedComputeUnits(const SortformerConfig& config,
                                          std::optional<std::uint64_t> physicalMemoryBytes) {
    using Variant = SortformerConfig::Variant;
    const bool highContext =
        config.modelVariant == Variant::highContextV2 || config.modelVariant == Variant::highContextV2_1;
    if (!highContext || config.precision != SortformerConfig::ModelPrecision::fp16)
        return neural::ComputeUnits::all;
    const auto bytes = physicalMemoryBytes ? physicalMemoryBytes : SystemInfo::hostFacts().memoryBytes;
    if (!bytes)
        return neural::ComputeUnits::all;
    const double gigabytes = static_cast<double>(*bytes) / static_cast<double>(std::uint64_t{1} << 30);
    if (gigabytes >= 8)
        return neural::ComputeUnits::all;
    const auto variantName =
        *config.modelVariant == Variant::highContextV2 ? "highContextV2" : "highContextV2_1";
    logger().warning(std::string("Loading large fp16 ") + variantName + " head on a " +
                     number_text::fixed(gigabytes, 1) +
                     "GB device with .cpuOnly to avoid the multi-minute ANE compile hang. Use "
                     "SortformerConfig.precision = .palettized for an ANE-friendly ~330MB build, or pass "
                     "computeUnits explicitly to override.");
    return neural::ComputeUnits::cpuOnly;
}

neural::ModelConfiguration SortformerModels::defaultConfiguration(std::optional<bool> ci) {
    return ciAwareModelConfiguration(ci);
}

} // namespace corvenna
