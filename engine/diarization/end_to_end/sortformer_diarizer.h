#pragma once

#include "engine/diarization/end_to_end/diarizer.h"
#include "engine/diarization/end_to_end/sortformer_models.h"
#include "engine/diarization/end_to_end/sortformer_state_updater.h"
#include "engine/diarization/end_to_end/sortformer_streaming_state.h"
#include "engine/foundation/app_logger.h"
#include "engine/foundation/audio_mel_spectrogram.h"
#include "engine/models/sortformer_config.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace corvenna {

// The streaming Sortformer diarizer. Audio of any piece size becomes log-mel frames as soon as they are
// complete (framed and padded as a whole recording would be); every chunk whose right context is present runs
// the model with the speaker cache and FIFO, and its confirmed and look-ahead predictions go to the
// timeline. One lock serialises every public operation, model runs included; the timeline's lock is taken
// inside it.
class SortformerDiarizer : public Diarizer {
public:
    // The timeline takes timelineConfig with the model's slot count. Throws SortformerError
    // configurationError for a configuration outside its ranges.
    SortformerDiarizer(SortformerConfig config, DiarizerTimelineConfig timelineConfig);

    // Loads the model (without the lock), checks its declared geometry against the configuration (a mismatch
    // is logged, not refused) and installs it with a fresh state.
    void initialize(const std::filesystem::path& mainModelPath,
                    std::optional<platform::neural::ComputeUnits> computeUnits = std::nullopt);
    void initialize(SortformerModels models);

    const SortformerConfig& config() const { return config_; }
    SortformerStreamingState state() const;

    bool isAvailable() const override;
    std::int64_t numFramesProcessed() const override;
    std::optional<std::int64_t> targetSampleRate() const override { return SortformerConfig::sampleRate; }
    std::optional<double> modelFrameHz() const override;
    std::optional<std::int64_t> numSpeakers() const override { return SortformerConfig::numSpeakers; }
    std::shared_ptr<DiarizerTimeline> timeline() const override;

    void addAudio(std::span<const float> samples,
                  std::optional<double> sourceSampleRate = std::nullopt) override;
    // Runs every chunk that is ready; SortformerError notInitialized without models.
    std::optional<DiarizerTimelineUpdate> process(std::stop_token stop = {}) override;
    std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                  std::optional<double> sourceSampleRate,
                                                  std::stop_token stop = {}) override;
    std::shared_ptr<DiarizerTimeline>
    processComplete(std::span<const float> samples, std::optional<double> sourceSampleRate = std::nullopt,
                    std::optional<bool> keepingEnrolledSpeakers = std::nullopt,
                    bool finalizeOnCompletion = true, const ProgressCallback& progressCallback = nullptr,
                    std::stop_token stop = {}) override;
    std::shared_ptr<DiarizerTimeline>
    processComplete(const std::filesystem::path& audioFile,
                    std::optional<bool> keepingEnrolledSpeakers = std::nullopt,
                    bool finalizeOnCompletion = true, const ProgressCallback& progressCallback = nullptr,
                    std::stop_token stop = {}) override;
    void reset() override;
    void cleanup() override;
    std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> audio,
                                                   std::optional<double> sourceSampleRate,
                                                   std::optional<std::string> name,
                                                   bool overwritingAssignedSpeakerName,
                                                   std::stop_token stop = {}) override;
    std::optional<DiarizerTimelineUpdate> finalizeSession(std::stop_token stop = {}) override;

private:
    std::vector<float> normalized(std::span<const float> samples,
                                  std::optional<double> sourceSampleRate) const;
    void checkConfiguration(const SortformerModels& models) const;
    void install(SortformerModels models);
    void resetAudioStream();
    void resetBuffers(bool keepingSpeakers);
    void receiveAudio(std::span<const float> samples);
    void emitMelFrames(std::int64_t count);
    void flushEndOfStream();
    struct CutChunk {
        std::vector<float> features;
        std::int64_t frames = 0;
    };
    std::optional<CutChunk> cutNextChunk();
    // Runs the model on one chunk of mel frames with the speaker cache and FIFO, updates them and counts the
    // chunk; the contexts are in model frames.
    StreamingUpdateResult runChunk(std::span<const float> features, std::int64_t frames,
                                   std::int64_t leftContext, std::int64_t rightContext);
    std::optional<DiarizerChunkResult> runReadyChunks(std::stop_token stop);
    std::shared_ptr<DiarizerTimeline> processCompleteLocked(std::span<const float> samples,
                                                            std::optional<bool> keepingEnrolledSpeakers,
                                                            bool finalizeOnCompletion,
                                                            const ProgressCallback& progressCallback,
                                                            std::stop_token stop);
    void warnAboutLateAudio();

    mutable std::mutex lock_;
    const std::shared_ptr<DiarizerTimeline> timeline_;
    SortformerStreamingState state_;
    std::int64_t numFramesProcessed_ = 0;
    std::int64_t realSamplesReceived_ = 0;
    bool finalized_ = false;
    const SortformerConfig config_;
    const AppLogger logger_;
    const SortformerStateUpdater stateUpdater_;
    std::optional<SortformerModels> models_;
    AudioMelSpectrogram melSpectrogram_;
    std::vector<float> audioBuffer_; // samples not yet framed, behind the front padding
    float lastAudioSample_ = 0;
    std::int64_t melFramesEmitted_ = 0;
    bool melInputExhausted_ = false;
    bool warnedDroppedAudio_ = false;
    std::vector<float> featureBuffer_; // mel frames not yet consumed, frame-major
    std::int64_t startFeat_ = 0;       // mel frame of featureBuffer_ where the next core starts
    std::int64_t diarizerChunkIndex_ = 0;
};

} // namespace corvenna
