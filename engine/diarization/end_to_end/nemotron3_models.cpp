#include "engine/diarization/end_to_end/nemotron3_models.h"

#include "engine/foundation/ane_memory_optimizer.h"
#include "engine/foundation/app_logger.h"
#include "engine/foundation/data_file.h"
#include "engine/foundation/little_endian.h"
#include "engine/foundation/number_text.h"
#include "engine/foundation/zero_copy_diarizer_feature_provider.h"
#include "engine/models/ml_model_configuration_utils.h"
#include "engine/models/model_cache.h"
#include "engine/models/model_hub.h"
#include "engine/models/model_names.h"
#include "engine/models/repo.h"
#include "platform/error.h"
#include "platform/private_files.h"
#include "platform/unicode.h"

#include <algorithm>
#include <bit>
#include <cblas.h>
#include <chrono>
#include <fstream>
#include <mutex>
#include <set>

namespace corvenna {

namespace neural = platform::neural;

struct Nemotron3Models::Buffers {
    ANEMemoryOptimizer memoryOptimizer;
    neural::MultiArrayPtr chunk, chunkLength, spkcache, spkcacheLength, fifo, fifoLength;
    neural::MultiArrayPtr packed, attnBias, outputMask;
    neural::MultiArrayPtr predsBacking, hiresBacking, embsBacking;
    // The options are shared by every run; once the model refuses the backings they are dropped for good.
    std::mutex optionsLock;
    neural::PredictionOptions options;
};

namespace {

namespace Names = ModelNames::Nemotron3;
using Clock = std::chrono::steady_clock;
constexpr std::int64_t N = Nemotron3Config::numSpeakers;
constexpr std::int64_t D = Nemotron3Config::preEncoderDims;
constexpr std::int64_t kStacked = 1024;
constexpr std::size_t kProjectionBytes = 2097152;

const AppLogger& logger() {
    static const AppLogger shared("Nemotron3Models");
    return shared;
}

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool present(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

// A complete compiled model folder.
bool isCompiledModel(const std::filesystem::path& folder) {
    try {
        ModelCache::validateCompiledModelLayout(folder, folder.filename().string());
        return true;
    } catch (const ModelFileError&) {
        return false;
    }
}

// The little-endian 32-bit floats of a weight file; none when it cannot be read.
std::optional<std::vector<float>> readFloats(const std::filesystem::path& file) {
    std::string bytes;
    try {
        bytes = readDataFile(file);
    } catch (const platform::SystemError&) {
        return std::nullopt;
    }
    std::vector<float> values(bytes.size() / 4);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = std::bit_cast<float>(little_endian::read32(bytes.data() + 4 * i));
    return values;
}

neural::MultiArrayPtr backingFor(const neural::Model& model, std::string_view name,
                                 const neural::Shape& shape) {
    const auto* output = model.description().output(name);
    const auto type = output && output->multiArrayConstraint ? output->multiArrayConstraint->dataType
                                                             : neural::ElementType::Float16;
    return neural::MultiArray::make(shape, type);
}

} // namespace

Nemotron3Models::Nemotron3Models(const Nemotron3Config& config, std::shared_ptr<neural::Model> model,
                                 std::vector<float> silenceEmbedding,
                                 std::optional<std::vector<float>> preEncodeProjection,
                                 double compilationDuration)
    : model_(std::move(model)), silenceEmbedding_(std::move(silenceEmbedding)),
      preEncodeProjection_(std::move(preEncodeProjection)), compilationDuration_(compilationDuration),
      buffers_(std::make_shared<Buffers>()) {
    auto& b = *buffers_;
    const auto f32 = neural::ElementType::Float32;
    b.chunk =
        b.memoryOptimizer.createAlignedArray({1, config.chunkMelFrames(), Nemotron3Config::melFeatures}, f32);
    b.spkcache = b.memoryOptimizer.createAlignedArray({1, config.spkcacheLen, D}, f32);
    b.fifo = b.memoryOptimizer.createAlignedArray({1, config.fifoLen, D}, f32);
    b.chunkLength = b.memoryOptimizer.createAlignedArray({1}, neural::ElementType::Int32);
    b.spkcacheLength = b.memoryOptimizer.createAlignedArray({1}, neural::ElementType::Int32);
    b.fifoLength = b.memoryOptimizer.createAlignedArray({1}, neural::ElementType::Int32);
    const std::int64_t packed = config.packedFrames();
    if (config.splitGraph) {
        b.packed = b.memoryOptimizer.createAlignedArray({1, packed, D}, f32);
        b.attnBias = neural::MultiArray::make({1, 1, 1, packed}, f32);
        b.outputMask = neural::MultiArray::make({1, packed, 1}, f32);
    }
    b.predsBacking = backingFor(*model_, "speaker_preds", {1, packed, N});
    b.hiresBacking =
        backingFor(*model_, "speaker_preds_10ms", {1, packed * Nemotron3Config::upsampleFactor, N});
    b.options.outputBackings = {{"speaker_preds", b.predsBacking}, {"speaker_preds_10ms", b.hiresBacking}};
    if (!config.splitGraph) {
        b.embsBacking = backingFor(*model_, "chunk_pre_encode_embs", {1, config.chunkEncFrames(), D});
        b.options.outputBackings.emplace("chunk_pre_encode_embs", b.embsBacking);
    }
}

void Nemotron3Models::discardStaleCache(const std::filesystem::path& folder) {
    if (!present(folder))
        return;
    std::optional<std::string> release;
    if (std::ifstream marker(folder / Names::weightsVersionFile); marker) {
        std::string text((std::istreambuf_iterator<char>(marker)), std::istreambuf_iterator<char>());
        release = std::string(platform::unicode::trimmed(text));
    }
    if (release == Names::weightsVersion)
        return;
    logger().info("Cached Nemotron 3 models are from " + release.value_or("an earlier release") +
                  "; replacing with " + std::string(Names::weightsVersion) + ".");
    std::filesystem::remove_all(folder);
}

Nemotron3Models Nemotron3Models::loadFromHuggingFace(
    const Nemotron3Config& config, const std::optional<std::filesystem::path>& cacheDirectory,
    neural::ComputeUnits computeUnits, const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    const auto root = cacheDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    const auto repoFolder = root / folderName(Repo::nemotron3Diarization);
    const auto modelPath = config.hubSubdirectory() + "/" + config.modelFileName;
    const auto modelURL = repoFolder / modelPath;
    discardStaleCache(repoFolder);
    if (!isCompiledModel(modelURL)) {
        logger().info("Downloading " + modelPath + " from " +
                      std::string(rawValue(Repo::nemotron3Diarization)) + "...");
        ModelHub::downloadSubdirectory(Repo::nemotron3Diarization, modelPath, repoFolder,
                                       DownloadConfig::defaults(), progressHandler, nullptr, nullptr, stop);
    }
    std::set<std::string> missing;
    for (const auto name : {Names::silenceEmbeddingFile, Names::preEncodeProjectionFile}) {
        if (name == Names::preEncodeProjectionFile && !config.splitGraph)
            continue;
        if (!present(repoFolder / name))
            missing.emplace(name);
    }
    if (!missing.empty()) {
        // The repository's listing, fetching only the missing names (files already there are skipped).
        ModelHub::download(Repo::nemotron3Diarization, root, modelPath,
                           ModelNameSet(missing.begin(), missing.end()), DownloadConfig::defaults(), nullptr,
                           nullptr, stop);
    }
    try {
        platform::private_files::writeAtomically(repoFolder / Names::weightsVersionFile,
                                                 std::string(Names::weightsVersion) + "\n");
    } catch (const std::exception&) {
    }
    return load(config, repoFolder, computeUnits);
}

Nemotron3Models Nemotron3Models::load(const Nemotron3Config& config, const std::filesystem::path& directory,
                                      neural::ComputeUnits computeUnits) {
    const auto start = Clock::now();
    const auto modelURL = directory / config.hubSubdirectory() / config.modelFileName;
    neural::ModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    std::shared_ptr<neural::Model> model;
    if (present(modelURL)) {
        model = neural::Model::load(modelURL, configuration);
    } else {
        auto package = modelURL;
        package.replace_extension(".mlpackage");
        if (!present(package))
            throw Nemotron3Error::modelLoadFailed("Neither " + config.modelFileName +
                                                  " nor its .mlpackage found at " +
                                                  modelURL.parent_path().string());
        model = neural::Model::load(neural::Model::compileModel(package), configuration);
    }
    const auto silence = readFloats(directory / Names::silenceEmbeddingFile);
    if (!silence)
        throw Nemotron3Error::modelLoadFailed("Missing learnable_sil_emb.bin in " + directory.string());
    if (silence->size() != static_cast<std::size_t>(D))
        throw Nemotron3Error::modelLoadFailed("learnable_sil_emb.bin has " + std::to_string(silence->size()) +
                                              " floats, expected " + std::to_string(D));
    std::optional<std::vector<float>> projection;
    if (config.splitGraph) {
        std::error_code error;
        const auto size = std::filesystem::file_size(directory / Names::preEncodeProjectionFile, error);
        projection = error || size != kProjectionBytes
                         ? std::nullopt
                         : readFloats(directory / Names::preEncodeProjectionFile);
        if (!projection)
            throw Nemotron3Error::modelLoadFailed(
                "Split-graph mode requires pre_encode_proj_t.bin ([1024,512] fp32) in " + directory.string());
    }
    const double elapsed = since(start);
    logger().info("Loaded Nemotron 3 diarization model in " + number_text::fixed(elapsed, 2) + "s");
    return Nemotron3Models(config, std::move(model), *silence, std::move(projection), elapsed);
}

neural::DictionaryFeatureProvider Nemotron3Models::predict(const neural::FeatureProvider& inputs) const {
    neural::PredictionOptions options;
    {
        std::lock_guard guard(buffers_->optionsLock);
        options = buffers_->options;
    }
    try {
        return model_->prediction(inputs, options);
    } catch (const std::exception& error) {
        if (options.outputBackings.empty())
            throw;
        logger().warning(std::string("Output backings rejected (") + error.what() +
                         "); retrying without them");
        std::lock_guard guard(buffers_->optionsLock);
        buffers_->options.outputBackings.clear();
    }
    return model_->prediction(inputs, {});
}

void Nemotron3Models::readOutputs(const neural::DictionaryFeatureProvider& outputs, Output& output,
                                  bool withEmbeddings) const {
    const auto pick = [&](std::string_view name,
                          const neural::MultiArrayPtr& backing) -> neural::MultiArrayPtr {
        if (auto array = outputs.multiArray(name))
            return array;
        return backing;
    };
    const auto preds = pick("speaker_preds", buffers_->predsBacking);
    const auto hires = pick("speaker_preds_10ms", buffers_->hiresBacking);
    output.predictions = neural::floatValues(*preds);
    output.highResPredictions = neural::floatValues(*hires);
    if (withEmbeddings) {
        const auto embeddings = pick("chunk_pre_encode_embs", buffers_->embsBacking);
        if (!embeddings)
            throw Nemotron3Error::inferenceFailed("Missing chunk_pre_encode_embs output");
        output.chunkEmbeddings = neural::floatValues(*embeddings);
    }
}

Nemotron3Models::Output Nemotron3Models::run(std::span<const float> chunk, std::int64_t chunkLength,
                                             const Nemotron3StreamingState& state,
                                             const Nemotron3Config&) const {
    auto& b = *buffers_;
    auto start = Clock::now();
    Output output;
    b.memoryOptimizer.optimizedCopy(chunk, *b.chunk, 0, true);
    b.memoryOptimizer.optimizedCopy(state.spkcache, *b.spkcache, 0, true);
    b.memoryOptimizer.optimizedCopy(state.fifo, *b.fifo, 0, true);
    b.chunkLength->data<std::int32_t>()[0] = static_cast<std::int32_t>(chunkLength);
    b.spkcacheLength->data<std::int32_t>()[0] = static_cast<std::int32_t>(state.spkcacheLength);
    b.fifoLength->data<std::int32_t>()[0] = static_cast<std::int32_t>(state.fifoLength);
    const ZeroCopyDiarizerFeatureProvider inputs({{"chunk", b.chunk},
                                                  {"chunk_lengths", b.chunkLength},
                                                  {"spkcache", b.spkcache},
                                                  {"spkcache_lengths", b.spkcacheLength},
                                                  {"fifo", b.fifo},
                                                  {"fifo_lengths", b.fifoLength}});
    output.inputPrepSeconds = since(start);
    start = Clock::now();
    const auto outputs = predict(inputs);
    output.predictSeconds = since(start);
    start = Clock::now();
    readOutputs(outputs, output, true);
    const std::int64_t S = Nemotron3Config::subsamplingFactor;
    output.chunkLength = (chunkLength + S - 1) / S;
    output.readbackSeconds = since(start);
    return output;
}

Nemotron3Models::Output Nemotron3Models::runSplit(std::span<const float> chunk, std::int64_t chunkLength,
                                                  const Nemotron3StreamingState& state,
                                                  const Nemotron3Config& config) const {
    auto& b = *buffers_;
    if (!b.packed || !b.attnBias || !b.outputMask || !preEncodeProjection_)
        throw Nemotron3Error::invalidState("runSplit called on a non-split configuration");
    auto start = Clock::now();
    Output output;
    const std::int64_t T = config.chunkEncFrames();
    // E = chunk (T rows of 8 stacked mel frames, 1024 values) × W [1024, 512].
    std::vector<float> stacked(static_cast<std::size_t>(T * kStacked), 0.0f);
    std::copy_n(chunk.begin(), std::min(stacked.size(), chunk.size()), stacked.begin());
    std::vector<float> projected(static_cast<std::size_t>(T * D), 0.0f);
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(T), static_cast<int>(D),
                static_cast<int>(kStacked), 1.0f, stacked.data(), static_cast<int>(kStacked),
                preEncodeProjection_->data(), static_cast<int>(D), 0.0f, projected.data(),
                static_cast<int>(D));
    const std::int64_t S = Nemotron3Config::subsamplingFactor;
    const std::int64_t L = std::clamp<std::int64_t>((chunkLength + S - 1) / S, 0, T);
    auto* packed = b.packed->data<float>();
    const std::int64_t P = config.packedFrames();
    std::fill(packed, packed + P * D, 0.0f);
    const std::int64_t cacheRows = std::clamp<std::int64_t>(state.spkcacheLength, 0, config.spkcacheLen);
    const std::int64_t fifoRows = std::clamp<std::int64_t>(state.fifoLength, 0, config.fifoLen);
    std::copy_n(state.spkcache.begin(), cacheRows * D, packed);
    std::copy_n(state.fifo.begin(), fifoRows * D, packed + cacheRows * D);
    std::copy_n(projected.begin(), L * D, packed + (cacheRows + fifoRows) * D);
    const std::int64_t K = cacheRows + fifoRows + L;
    auto* bias = b.attnBias->data<float>();
    auto* mask = b.outputMask->data<float>();
    for (std::int64_t i = 0; i < P; ++i) {
        bias[i] = i < K ? 0.0f : -30000.0f;
        mask[i] = i < K ? 1.0f : 0.0f;
    }
    const ZeroCopyDiarizerFeatureProvider inputs(
        {{"packed", b.packed}, {"attn_bias", b.attnBias}, {"output_mask", b.outputMask}});
    output.inputPrepSeconds = since(start);
    start = Clock::now();
    const auto outputs = predict(inputs);
    output.predictSeconds = since(start);
    start = Clock::now();
    readOutputs(outputs, output, false);
    output.chunkEmbeddings = std::move(projected);
    output.chunkLength = L;
    output.readbackSeconds = since(start);
    return output;
}

} // namespace corvenna
