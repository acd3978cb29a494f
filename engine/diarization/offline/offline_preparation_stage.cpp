// The preparation stage of OfflineDiarizerManager: segmentation and embedding extraction on two threads,
// joined by an unbounded chunk queue.
#include "engine/diarization/offline/offline_diarization_error.h"
#include "engine/diarization/offline/offline_diarizer_manager.h"
#include "engine/diarization/offline/offline_embedding_extractor.h"
#include "engine/diarization/offline/offline_segmentation_processor.h"
#include "engine/diarization/offline/segmentation_chunk_queue.h"
#include "engine/foundation/elapsed_seconds.h"
#include "engine/foundation/number_text.h"
#include "platform/task.h"

#include <chrono>
#include <thread>

namespace corvenna {
namespace {

using Clock = std::chrono::steady_clock;

// The first real failure of the two workers; a cancellation counts only when nothing else went wrong.
class FirstFailure {
public:
    void record(std::exception_ptr error) {
        std::lock_guard lock(mutex_);
        if (!error_ || (platform::isCancellation(error_) && !platform::isCancellation(error)))
            error_ = std::move(error);
    }
    std::exception_ptr get() {
        std::lock_guard lock(mutex_);
        return error_;
    }

private:
    std::mutex mutex_;
    std::exception_ptr error_;
};

} // namespace

PreparedDiarization OfflineDiarizerManager::prepareLocked(std::shared_ptr<const AudioSampleSource> source,
                                                          double audioLoadingSeconds,
                                                          const ProgressCallback& progressCallback,
                                                          std::stop_token stop) {
    const OfflineDiarizerConfig config = config_;
    config.validate();
    if (!models_)
        prepareModelsLocked(std::nullopt, std::nullopt, false, stop);
    if (!models_)
        throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
    const OfflineDiarizerModels models = *models_;
    const auto stageStart = Clock::now();
    const std::int64_t samples = source->sampleCount();
    const std::int64_t step = config.samplesPerStep();
    const std::int64_t estimated = std::max<std::int64_t>(1, samples / step + (samples % step > 0 ? 1 : 0));

    SegmentationChunkQueue queue;
    std::stop_source workers;
    const std::stop_callback relay(stop, [&workers] { workers.request_stop(); });
    FirstFailure failure;
    const auto fail = [&](std::exception_ptr error) {
        failure.record(error);
        workers.request_stop();
        queue.finish(failure.get());
    };

    std::optional<SegmentationOutput> segmentation;
    double segmentationSeconds = 0;
    std::optional<std::vector<TimedEmbedding>> embeddings;
    double embeddingSeconds = 0;
    {
        std::jthread segmentationWorker([&] {
            try {
                const auto start = Clock::now();
                const OfflineSegmentationProcessor processor;
                auto output = processor.process(
                    *source, *models.segmentationModel, config,
                    [&](const SegmentationChunk& chunk) {
                        if (progressCallback)
                            progressCallback(chunk.chunkIndex + 1, estimated);
                        return queue.push(chunk) ? SegmentationChunkContinuation::proceed
                                                 : SegmentationChunkContinuation::stop;
                    },
                    workers.get_token());
                queue.finish();
                segmentationSeconds = secondsSince(start);
                segmentation = std::move(output);
            } catch (...) {
                fail(std::current_exception());
            }
        });
        std::jthread embeddingWorker([&] {
            try {
                const OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel,
                                                          PLDATransform(models.pldaRhoModel, models.pldaPsi),
                                                          config);
                const auto start = Clock::now();
                const auto token = workers.get_token();
                auto result = extractor.extractEmbeddings(
                    *source, [&] { return queue.pop(token); }, token);
                embeddingSeconds = secondsSince(start);
                embeddings = std::move(result);
            } catch (...) {
                fail(std::current_exception());
            }
        });
    } // both workers are joined here, whatever happened
    if (const auto error = failure.get())
        std::rethrow_exception(error);
    if (!segmentation || !embeddings)
        throw OfflineDiarizationError::processingFailed(
            "Offline preparation workers ended without complete results");

    logger_.debug("Segmentation completed in " + number_text::shortest(segmentationSeconds) + "s (async)");
    logger_.debug("Embedding extraction produced " + std::to_string(embeddings->size()) + " vectors in " +
                  number_text::shortest(embeddingSeconds) + "s (async)");
    PreparedDiarization prepared;
    prepared.audioSource = std::move(source);
    prepared.segmentation = std::move(*segmentation);
    prepared.timedEmbeddings = std::move(*embeddings);
    prepared.audioLoadingSeconds = audioLoadingSeconds;
    prepared.segmentationSeconds = segmentationSeconds;
    prepared.embeddingExtractionSeconds = embeddingSeconds;
    prepared.prepareWallSeconds = secondsSince(stageStart);
    return prepared;
}

} // namespace corvenna
