#pragma once

#include "engine/diarization/chunked/diarizer_models.h"
#include "engine/diarization/chunked/embedding_extractor.h"
#include "engine/diarization/chunked/segmentation_processor.h"
#include "engine/diarization/chunked/speaker_manager.h"
#include "engine/diarization/common/diarization_result.h"
#include "engine/diarization/common/diarizer_config.h"
#include "engine/foundation/app_logger.h"
#include "engine/foundation/audio_validation_result.h"

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace corvenna {

// The chunked diarizer: cuts audio into whole-second chunks; per chunk the segmentation model gives up to
// three local speakers' frame activity, the embedding model one masked embedding per local speaker, and the
// speaker database maps each local speaker to a global id (creating numbered speakers as needed). The
// database lives as long as the manager, so ids carry across calls. No lock: one caller at a time.
class DiarizerManager {
public:
    // Seconds per segmentation frame (270 samples at 16 kHz); also the speech credited per active frame.
    static constexpr double frameStep = 0.016875;
    static constexpr double frameDuration = 0.0619375;
    static constexpr std::int64_t segmentationLength = 160000;

    struct ChunkTimings {
        double segmentationSeconds = 0;
        double embeddingSeconds = 0;
        double clusteringSeconds = 0;
    };
    // Frame f of a chunk begins at start + f × step.
    struct SlidingWindow {
        double start = 0;
        double duration = frameDuration;
        double step = frameStep;
    };

    explicit DiarizerManager(DiarizerConfig config = DiarizerConfig::defaults());

    const DiarizerConfig& config() const { return config_; }
    bool isAvailable() const { return models_.has_value(); }
    std::shared_ptr<platform::neural::Model> segmentationModel() const;
    const SegmentationProcessor& segmentationProcessor() const { return segmentationProcessor_; }
    std::optional<EmbeddingExtractor>& embeddingExtractor() { return embeddingExtractor_; }
    SpeakerManager& speakerManager() { return speakerManager_; }
    const SpeakerManager& speakerManager() const { return speakerManager_; }

    void initialize(DiarizerModels models);
    // Drops the models; the embedding extractor and the speaker database stay.
    void cleanup();

    bool validateEmbedding(std::span<const float> embedding) const;
    AudioValidationResult validateAudio(std::span<const float> samples) const;
    // Loads known speakers, leaving those whose id is already stored as they are.
    void initializeKnownSpeakers(const std::vector<Speaker>& speakers);

    // One embedding of a whole sample sequence, with an all-ones mask. DiarizerError notInitialized without
    // models; processingFailed when the segmentation output's frame count is unknown;
    // embeddingExtractionFailed.
    std::vector<float> extractSpeakerEmbedding(std::span<const float> samples);

    // Speaker turns of the samples, times shifted by atTime seconds; progress in [0, 1]. Audio at another
    // rate than 16 kHz is resampled first. DiarizerError notInitialized without models, invalidAudioData for
    // samples that are not finite, processingFailed for chunk settings that leave no whole-second chunk or
    // step; model errors pass through (speakers created before the failure stay).
    DiarizationResult
    performCompleteDiarization(std::span<const float> samples, std::int64_t sampleRate = 16000,
                               double atTime = 0,
                               const std::function<void(double)>& progressHandler = nullptr);

private:
    struct ChunkResult {
        std::vector<TimedSpeakerSegment> segments;
        ChunkTimings timings;
    };
    ChunkResult processChunkWithSpeakerTracking(std::span<const float> chunk, double chunkOffset,
                                                const DiarizerModels& models, std::int64_t chunkSize,
                                                std::vector<float>& chunkBuffer);
    static std::vector<float> calculateSpeakerActivities(const std::vector<std::vector<float>>& frames);
    std::vector<TimedSpeakerSegment>
    createTimedSegments(const std::vector<std::vector<float>>& binarizedSegments,
                        const SlidingWindow& slidingWindow, const std::vector<std::vector<float>>& embeddings,
                        const std::vector<std::string>& speakerIds,
                        const std::vector<float>& speakerActivities) const;

    AppLogger logger_;
    DiarizerConfig config_;
    std::optional<DiarizerModels> models_;
    SegmentationProcessor segmentationProcessor_;
    std::optional<EmbeddingExtractor> embeddingExtractor_;
    SpeakerManager speakerManager_;
};

} // namespace corvenna
