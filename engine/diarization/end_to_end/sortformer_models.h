#pragma once

#include "engine/models/download_types.h"
#include "engine/models/sortformer_config.h"
#include "platform/neural/model.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace corvenna {

class ANEMemoryOptimizer;

// The streaming Sortformer model with its input buffers, allocated once (aligned, zero-filled) from the
// configuration given at construction and overwritten by every run. A value: copies share the model and the
// buffers, so runs on one set and its copies must not overlap.
class SortformerModels {
public:
    // The chunk geometry a model file declares in its metadata.
    struct EmbeddedConfig {
        std::int64_t chunkLen = 0;
        std::int64_t chunkLeftContext = 0;
        std::int64_t chunkRightContext = 0;
        std::int64_t fifoLen = 0;
        std::int64_t spkcacheLen = 0;
        friend bool operator==(const EmbeddedConfig&, const EmbeddedConfig&) = default;
    };
    struct MainModelOutput {
        std::vector<float> predictions;     // frame after frame, numSpeakers values each
        std::vector<float> chunkEmbeddings; // frame after frame, preEncoderDims values each
        std::int64_t chunkLength = 0;       // valid pre-encoder frames of the chunk
    };

    // Compiles the model at the path (any model folder), loads it with the given compute units or
    // recommendedComputeUnits(config), and builds the set. Errors of compiling and loading pass through.
    static SortformerModels load(const SortformerConfig& config, const std::filesystem::path& mainModelPath,
                                 std::optional<platform::neural::ComputeUnits> computeUnits = std::nullopt);
    // The configuration's bundle through the model repository (cache under `cacheDirectory`, by default the
    // models root), with its recovery policy. SortformerError modelLoadFailed "Unsupported Sortformer
    // configuration" for a configuration without a model variant, before anything is touched.
    static SortformerModels
    loadFromHuggingFace(const SortformerConfig& config,
                        const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
                        std::optional<platform::neural::ComputeUnits> computeUnits = std::nullopt,
                        const DownloadProgressHandler& progressHandler = nullptr, std::stop_token stop = {});

    // Builds the set around a loaded model; DiarizerError memoryAllocationFailed when a buffer cannot be had.
    SortformerModels(const SortformerConfig& config, std::shared_ptr<platform::neural::Model> main,
                     double compilationDuration);

    const std::shared_ptr<platform::neural::Model>& mainModel() const { return main_; }
    double compilationDuration() const { return compilationDuration_; }

    // The five geometry values of the model's metadata ("chunk_len", "chunk_left_context",
    // "chunk_right_context", "fifo_len", "spkcache_len"), or none when any is missing or not a whole number.
    std::optional<EmbeddedConfig> embeddedConfig() const;

    // One run: the chunk's mel features (frame-major, contexts included) with their valid frame count, the
    // speaker-cache and FIFO embeddings with their row counts. Inputs longer than a buffer are cut, shorter
    // ones leave zeros behind them. The configuration is not consulted: sizes were fixed at construction.
    // SortformerError inferenceFailed names a missing output; the model's errors pass through.
    MainModelOutput runMainModel(std::span<const float> chunk, std::int64_t chunkLength,
                                 std::span<const float> spkcache, std::int64_t spkcacheLength,
                                 std::span<const float> fifo, std::int64_t fifoLength,
                                 const SortformerConfig& config) const;

    // CPU only, with a warning, for the fp16 high-context variants on a machine with less than 8 GiB (the
    // physical memory of this one when none is given); all units otherwise.
    static platform::neural::ComputeUnits
    recommendedComputeUnits(const SortformerConfig& config,
                            std::optional<std::uint64_t> physicalMemoryBytes = std::nullopt);
    // All units with low-precision accumulation allowed; CPU and Neural Engine when CI is set (the
    // environment variable when none is given).
    static platform::neural::ModelConfiguration defaultConfiguration(std::optional<bool> ci = std::nullopt);

private:
    struct Buffers;

    std::shared_ptr<platform::neural::Model> main_;
    double compilationDuration_ = 0;
    std::shared_ptr<Buffers> buffers_;
};

} // namespace corvenna
