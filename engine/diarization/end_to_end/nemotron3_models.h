#pragma once

#include "engine/diarization/end_to_end/nemotron3_config.h"
#include "engine/diarization/end_to_end/nemotron3_state_updater.h"
#include "engine/models/download_types.h"
#include "platform/neural/model.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace corvenna {

// The loaded Nemotron-3 model with its learned silence embedding and, in split-graph mode, the pre-encoder
// projection, plus every input array and output backing, allocated once. Monolithic mode gives the model
// the chunk's mel features with the speaker cache and FIFO; split-graph mode projects the chunk here
// (8 stacked mel frames × W [1024, 512]) and gives the model the packed sequence with an attention bias and
// an output mask. Copies share the model and the buffers: runs must not overlap.
class Nemotron3Models {
public:
    struct Output {
        std::vector<float> predictions;        // "speaker_preds": one row per packed frame
        std::vector<float> highResPredictions; // "speaker_preds_10ms": upsampleFactor rows per packed frame
        std::vector<float> chunkEmbeddings;    // the chunk's encoder frames
        std::int64_t chunkLength = 0;          // valid encoder frames of the chunk
        double inputPrepSeconds = 0;
        double predictSeconds = 0;
        double readbackSeconds = 0;
    };

    // The model and weight files in the Nemotron-3 repository's cache folder under `cacheDirectory` (the
    // models root by default): a cache of another weights release is removed first, the model folder and any
    // missing weight file are downloaded, the release marker is written, then everything loads.
    static Nemotron3Models loadFromHuggingFace(const Nemotron3Config& config,
                                               const std::optional<std::filesystem::path>& cacheDirectory,
                                               platform::neural::ComputeUnits computeUnits,
                                               const DownloadProgressHandler& progressHandler = nullptr,
                                               std::stop_token stop = {});
    // The model at directory/modelFileName (or its ".mlpackage", compiled) and the weight files directly in
    // the directory; nothing is downloaded. Nemotron3Error modelLoadFailed names a missing or bad file.
    static Nemotron3Models load(const Nemotron3Config& config, const std::filesystem::path& directory,
                                platform::neural::ComputeUnits computeUnits);

    Nemotron3Models(const Nemotron3Config& config, std::shared_ptr<platform::neural::Model> model,
                    std::vector<float> silenceEmbedding,
                    std::optional<std::vector<float>> preEncodeProjection, double compilationDuration);

    const std::shared_ptr<platform::neural::Model>& model() const { return model_; }
    const std::vector<float>& silenceEmbedding() const { return silenceEmbedding_; }
    const std::optional<std::vector<float>>& preEncodeProjection() const { return preEncodeProjection_; }
    double compilationDuration() const { return compilationDuration_; }

    // chunk: mel rows of 128 values zero-padded to chunkMelFrames; chunkLength its valid mel frames.
    Output run(std::span<const float> chunk, std::int64_t chunkLength, const Nemotron3StreamingState& state,
               const Nemotron3Config& config) const;
    // Nemotron3Error invalidState on a set loaded for a monolithic configuration; a chunk shorter than a
    // full one counts its missing values as zeros.
    Output runSplit(std::span<const float> chunk, std::int64_t chunkLength,
                    const Nemotron3StreamingState& state, const Nemotron3Config& config) const;

    // Removes the repository folder when its release marker does not name the current weights release.
    static void discardStaleCache(const std::filesystem::path& folder);

private:
    struct Buffers;
    platform::neural::DictionaryFeatureProvider
    predict(const platform::neural::FeatureProvider& inputs) const;
    void readOutputs(const platform::neural::DictionaryFeatureProvider& outputs, Output& output,
                     bool withEmbeddings) const;

    std::shared_ptr<platform::neural::Model> model_;
    std::vector<float> silenceEmbedding_;
    std::optional<std::vector<float>> preEncodeProjection_;
    double compilationDuration_;
    std::shared_ptr<Buffers> buffers_;
};

} // namespace corvenna
