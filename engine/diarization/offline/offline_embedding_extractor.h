#pragma once

#include "engine/diarization/offline/offline_diarizer_config.h"
#include "engine/diarization/offline/plda_transform.h"
#include "engine/diarization/offline/segmentation_output.h"
#include "engine/diarization/offline/timed_embedding.h"
#include "engine/foundation/ane_memory_optimizer.h"
#include "engine/foundation/app_logger.h"
#include "engine/foundation/audio_sample_source.h"
#include "platform/neural/model.h"

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace corvenna {

// Speaker embeddings from audio with two models: the filter bank ("audio" in, "fbank_features" out) and the
// embedding model ("fbank_features" and a per-frame "weights" mask in, "embedding" out). A value used from
// one thread at a time; copies share the models and the buffer pool.
class OfflineEmbeddingExtractor {
public:
    // The next chunk of a segmentation, or none at its end; its errors pass through the loop.
    using ChunkSequence = std::function<std::optional<SegmentationChunk>()>;

    // Checks the two models' features and derives the input shapes. A model that lacks a required feature
    // is logged at error level and refused with OfflineDiarizationError processingFailed carrying the same
    // message.
    OfflineEmbeddingExtractor(std::shared_ptr<platform::neural::Model> fbankModel,
                              std::shared_ptr<platform::neural::Model> embeddingModel,
                              PLDATransform pldaTransform, OfflineDiarizerConfig config);

    // One embedding per usable local speaker of every chunk, with its PLDA projection, in chunk and speaker
    // order, while the chunks arrive. Throws platform::CancellationError when `stop` is requested as a chunk
    // arrives; every other error of the sequence, the source or the models passes through.
    std::vector<TimedEmbedding> extractEmbeddings(const AudioSampleSource& audioSource,
                                                  const ChunkSequence& segmentationStream,
                                                  std::stop_token stop = {}) const;
    std::vector<TimedEmbedding> extractEmbeddings(const AudioSampleSource& audioSource,
                                                  const SegmentationOutput& segmentation,
                                                  std::stop_token stop = {}) const;
    std::vector<TimedEmbedding> extractEmbeddings(std::vector<float> audio,
                                                  const SegmentationOutput& segmentation,
                                                  std::stop_token stop = {}) const;

    // The embedding of one span of the source (its first window when longer), tiled to fill a window.
    // Throws processingFailed for an empty or non-finite span.
    std::vector<float> embedSpan(const AudioSampleSource& audioSource, double startSeconds,
                                 double endSeconds) const;

    // The building blocks.
    platform::neural::MultiArrayPtr prepareFbankInput(std::span<const float> chunk,
                                                      std::int64_t length) const;
    std::vector<platform::neural::MultiArrayPtr>
    runFbankBatch(const std::vector<platform::neural::MultiArrayPtr>& audioArrays) const;
    platform::neural::MultiArrayPtr runFbankModel(const platform::neural::MultiArrayPtr& audioArray) const;
    platform::neural::MultiArrayPtr prepareWeightsInput(std::span<const float> weights) const;
    std::vector<float> runEmbeddingModel(const platform::neural::MultiArrayPtr& fbankFeatures,
                                         const platform::neural::MultiArrayPtr& weightsArray) const;
    // Subtracts from each feature row its mean over the frames that are not exact digital silence (only for a
    // four-dimensional Float32 array over a Float32 input, and only when some frames are silent and some
    // not).
    static void recenterOnSignal(platform::neural::MultiArray& features,
                                 const platform::neural::MultiArray& audio);
    // The samples repeated, the last copy cut short, to exactly `length` values.
    static std::vector<float> tiledWindow(std::span<const float> samples, std::int64_t length);

    // The shape rules: the element count and rank a constraint states, and a shape with every dimension at
    // least 1, falling back where the constraint says nothing.
    static std::int64_t resolveElementCount(const platform::neural::MultiArrayConstraint* constraint,
                                            std::int64_t fallback);
    static std::int64_t dimensionHint(const platform::neural::MultiArrayConstraint* constraint);
    static platform::neural::Shape sanitizedShape(const platform::neural::MultiArrayConstraint* constraint,
                                                  const platform::neural::Shape& fallback);
    static platform::neural::Shape sanitizedShape(const platform::neural::Shape& shape,
                                                  const platform::neural::Shape& fallback);

    const platform::neural::Shape& fbankInputShape() const { return fbankInputShape_; }
    const platform::neural::Shape& weightInputShape() const { return weightInputShape_; }
    std::int64_t audioSampleCount() const { return audioSampleCount_; }
    std::int64_t weightFrameCount() const { return weightFrameCount_; }
    std::int64_t modelBatchLimit() const { return modelBatchLimit_; }
    const PLDATransform& pldaTransform() const { return pldaTransform_; }

private:
    void performEmbeddingWarmup() const;

    std::shared_ptr<platform::neural::Model> fbankModel_;
    std::shared_ptr<platform::neural::Model> embeddingModel_;
    PLDATransform pldaTransform_;
    OfflineDiarizerConfig config_;
    AppLogger logger_;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
    platform::neural::Shape fbankInputShape_;
    platform::neural::Shape weightInputShape_;
    std::int64_t audioSampleCount_ = 0;
    std::int64_t weightFrameCount_ = 0;
    std::int64_t modelBatchLimit_ = 1;
};

} // namespace corvenna
