#pragma once

#include "engine/diarization/end_to_end/diarizer.h"
#include "engine/diarization/end_to_end/lseend_feature_provider.h"
#include "engine/diarization/end_to_end/lseend_model.h"
#include "engine/foundation/app_logger.h"

#include <memory>
#include <optional>

namespace corvenna {

// The LS-EEND diarizer. Audio goes into the feature provider; whenever whole chunks are ready the model runs
// on each and all of their probabilities go to the timeline in one step, all finalized (the model is causal
// apart from its fixed output delay, whose first frames are dropped). No lock of its own: callers serialise
// calls on one diarizer; the provider, the model and the timeline each guard themselves.
class LSEENDDiarizer : public Diarizer {
public:
    // No model yet: a 1-slot, 0.1-s timeline unless a configuration is given.
    explicit LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);
    // Available at once; the provider's construction error passes through.
    explicit LSEENDDiarizer(std::shared_ptr<LSEENDModel> model,
                            std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);

    // Puts a model in: a new provider and a new timeline with the model's slots and frame duration.
    void initialize(std::shared_ptr<LSEENDModel> model);
    void initialize(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                    const std::optional<std::filesystem::path>& cacheDirectory = std::nullopt,
                    platform::neural::ComputeUnits computeUnits = platform::neural::ComputeUnits::cpuOnly,
                    const DownloadProgressHandler& progressHandler = nullptr, std::stop_token stop = {});

    const DiarizerTimelineConfig& timelineConfig() const { return timelineConfig_; }
    // Replaces the timeline that receives the output.
    void setTimeline(std::shared_ptr<DiarizerTimeline> timeline) { timeline_ = std::move(timeline); }

    bool isAvailable() const override { return model_ && session_; }
    std::int64_t numFramesProcessed() const override { return timeline_->numFinalizedFrames(); }
    std::optional<std::int64_t> targetSampleRate() const override;
    std::optional<double> modelFrameHz() const override;
    std::optional<std::int64_t> numSpeakers() const override;
    std::shared_ptr<DiarizerTimeline> timeline() const override { return timeline_; }

    void addAudio(std::span<const float> samples,
                  std::optional<double> sourceSampleRate = std::nullopt) override;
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
    // A failed enrolment (no speech, or only slots named already without permission to overwrite) returns
    // none with the provider and the timeline rolled back.
    std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> audio,
                                                   std::optional<double> sourceSampleRate,
                                                   std::optional<std::string> name,
                                                   bool overwritingAssignedSpeakerName,
                                                   std::stop_token stop = {}) override;
    std::optional<DiarizerTimelineUpdate> finalizeSession(std::stop_token stop = {}) override;

private:
    void becomeAvailable(std::shared_ptr<LSEENDModel> model, bool keepCurrentConfiguration);
    std::optional<DiarizerTimelineUpdate>
    runReadyChunks(bool warmupAccounting, const ProgressCallback& progress, std::stop_token stop);
    std::shared_ptr<DiarizerTimeline> processCompleteFrom(const std::function<void()>& enqueue,
                                                          std::optional<bool> keepingEnrolledSpeakers,
                                                          bool finalizeOnCompletion,
                                                          const ProgressCallback& progressCallback,
                                                          std::stop_token stop);
    void requireSession() const;

    std::shared_ptr<LSEENDModel> model_;
    std::unique_ptr<LSEENDFeatureProvider> session_;
    std::shared_ptr<DiarizerTimeline> timeline_;
    std::int64_t framesFedToModel_ = 0;
    DiarizerTimelineConfig timelineConfig_;
    bool callerConfigured_;
    bool finalized_ = false;
    AppLogger logger_;
};

} // namespace corvenna
