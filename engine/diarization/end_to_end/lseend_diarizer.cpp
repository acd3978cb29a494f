#include "engine/diarization/end_to_end/lseend_diarizer.h"

#include "engine/diarization/common/finite_samples.h"
#include "engine/diarization/end_to_end/lseend_error.h"
#include "platform/task.h"

#include <algorithm>
#include <set>

namespace corvenna {
namespace {

void refuseNonFinite(std::span<const float> samples) {
    if (const auto at = firstNonFiniteSample(samples))
        throw LSEENDError::invalidAudioData("Sample " + std::to_string(*at) + " is not a finite number");
}

} // namespace

LSEENDDiarizer::LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig)
    : timelineConfig_(timelineConfig.value_or(DiarizerTimelineConfig::defaults(1, 0.1f))),
      callerConfigured_(timelineConfig.has_value()), logger_("LSEENDDiarizer") {
    timeline_ = std::make_shared<DiarizerTimeline>(timelineConfig_);
}

LSEENDDiarizer::LSEENDDiarizer(std::shared_ptr<LSEENDModel> model,
                               std::optional<DiarizerTimelineConfig> timelineConfig)
    : timelineConfig_(timelineConfig.value_or(DiarizerTimelineConfig::defaults(1, 0.1f))),
      callerConfigured_(timelineConfig.has_value()), logger_("LSEENDDiarizer") {
    becomeAvailable(std::move(model), false);
}

void LSEENDDiarizer::initialize(std::shared_ptr<LSEENDModel> model) {
    becomeAvailable(std::move(model), true);
    session_->reset();
    framesFedToModel_ = 0;
    finalized_ = false;
}

void LSEENDDiarizer::initialize(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                                const std::optional<std::filesystem::path>& cacheDirectory,
                                platform::neural::ComputeUnits computeUnits,
                                const DownloadProgressHandler& progressHandler, std::stop_token stop) {
    initialize(std::shared_ptr<LSEENDModel>(LSEENDModel::loadFromHuggingFace(
        variant, stepSize, cacheDirectory, computeUnits, progressHandler, std::move(stop))));
}

void LSEENDDiarizer::becomeAvailable(std::shared_ptr<LSEENDModel> model, bool keepCurrentConfiguration) {
    auto session = std::make_unique<LSEENDFeatureProvider>(model->metadata());
    const auto& metadata = model->metadata();
    auto config = keepCurrentConfiguration || callerConfigured_
                      ? timelineConfig_
                      : DiarizerTimelineConfig::defaults(metadata.maxSpeakers, metadata.frameDurationSeconds);
    config.numSpeakers = metadata.maxSpeakers;
    config.frameDurationSeconds = metadata.frameDurationSeconds;
    auto timeline = std::make_shared<DiarizerTimeline>(config);
    model_ = std::move(model);
    session_ = std::move(session);
    timelineConfig_ = config;
    timeline_ = std::move(timeline);
}

std::optional<std::int64_t> LSEENDDiarizer::targetSampleRate() const {
    return model_ ? std::optional(model_->metadata().sampleRate) : std::nullopt;
}

std::optional<double> LSEENDDiarizer::modelFrameHz() const {
    return model_ ? std::optional(1.0 / static_cast<double>(model_->metadata().frameDurationSeconds))
                  : std::nullopt;
}

std::optional<std::int64_t> LSEENDDiarizer::numSpeakers() const {
    return model_ ? std::optional(model_->metadata().maxSpeakers) : std::nullopt;
}

void LSEENDDiarizer::requireSession() const {
    if (!session_ || !model_)
        throw LSEENDError::notInitialized();
}

void LSEENDDiarizer::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) {
    if (samples.empty())
        return;
    if (!session_)
        throw LSEENDError::notInitialized();
    refuseNonFinite(samples);
    session_->enqueueAudio(samples, sourceSampleRate, true);
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::runReadyChunks(bool warmupAccounting,
                                                                     const ProgressCallback& progress,
                                                                     std::stop_token stop) {
    requireSession();
    const auto& metadata = model_->metadata();
    const std::int64_t perChunk = metadata.hopLength * metadata.subsampling * metadata.chunkSize;
    const std::int64_t ready = session_->readyChunks();
    std::vector<float> collected;
    collected.reserve(static_cast<std::size_t>(std::max<std::int64_t>(0, ready) * metadata.maxSpeakers *
                                               metadata.chunkSize));
    std::int64_t done = 0;
    while (auto* input = session_->emitNextChunk()) {
        if (stop.stop_requested())
            throw platform::CancellationError();
        if (warmupAccounting) {
            input->warmupFrames = std::max<std::int64_t>(
                0, std::min(metadata.chunkSize, metadata.convDelay - framesFedToModel_));
            framesFedToModel_ += metadata.chunkSize;
        }
        const auto probabilities = model_->predict(*input);
        collected.insert(collected.end(), probabilities.begin(), probabilities.end());
        done += 1;
        if (progress)
            progress(done * perChunk, ready * perChunk, done);
    }
    if (collected.empty())
        return std::nullopt;
    return timeline_->addPredictions(std::move(collected), {});
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::process(std::stop_token stop) {
    return runReadyChunks(true, nullptr, std::move(stop));
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::process(std::span<const float> samples,
                                                              std::optional<double> sourceSampleRate,
                                                              std::stop_token stop) {
    addAudio(samples, sourceSampleRate);
    return process(std::move(stop));
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::finalizeSession(std::stop_token stop) {
    if (finalized_)
        return std::nullopt;
    if (!session_)
        throw LSEENDError::notInitialized();
    session_->drainRightContextWithSilence(true);
    auto update = runReadyChunks(true, nullptr, std::move(stop));
    timeline_->finalize();
    finalized_ = true;
    return update;
}

std::shared_ptr<DiarizerTimeline>
LSEENDDiarizer::processCompleteFrom(const std::function<void()>& enqueue,
                                    std::optional<bool> keepingEnrolledSpeakers, bool finalizeOnCompletion,
                                    const ProgressCallback& progressCallback, std::stop_token stop) {
    requireSession();
    const bool keep = keepingEnrolledSpeakers.value_or(!timeline_->hasSegments());
    session_->reset();
    framesFedToModel_ = 0;
    finalized_ = false;
    timeline_->reset(keep);
    enqueue();
    if (finalizeOnCompletion)
        session_->drainRightContextWithSilence(true);
    runReadyChunks(true, progressCallback, std::move(stop));
    if (finalizeOnCompletion) {
        timeline_->finalize();
        finalized_ = true;
    }
    return timeline_;
}

std::shared_ptr<DiarizerTimeline>
LSEENDDiarizer::processComplete(std::span<const float> samples, std::optional<double> sourceSampleRate,
                                std::optional<bool> keepingEnrolledSpeakers, bool finalizeOnCompletion,
                                const ProgressCallback& progressCallback, std::stop_token stop) {
    requireSession();
    refuseNonFinite(samples);
    return processCompleteFrom([&] { addAudio(samples, sourceSampleRate); }, keepingEnrolledSpeakers,
                               finalizeOnCompletion, progressCallback, std::move(stop));
}

std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::processComplete(const std::filesystem::path& audioFile,
                                                                  std::optional<bool> keepingEnrolledSpeakers,
                                                                  bool finalizeOnCompletion,
                                                                  const ProgressCallback& progressCallback,
                                                                  std::stop_token stop) {
    return processCompleteFrom([&] { session_->enqueueAudioFile(audioFile); }, keepingEnrolledSpeakers,
                               finalizeOnCompletion, progressCallback, std::move(stop));
}

void LSEENDDiarizer::reset() {
    if (session_)
        session_->reset();
    framesFedToModel_ = 0;
    finalized_ = false;
    timeline_->reset(false);
}

void LSEENDDiarizer::cleanup() {
    if (session_)
        session_->reset();
    framesFedToModel_ = 0;
    finalized_ = false;
    model_.reset();
    session_.reset();
}

std::shared_ptr<DiarizerSpeaker> LSEENDDiarizer::enrollSpeaker(std::span<const float> audio,
                                                               std::optional<double> sourceSampleRate,
                                                               std::optional<std::string> name,
                                                               bool overwritingAssignedSpeakerName,
                                                               std::stop_token stop) {
    if (!session_)
        throw LSEENDError::notInitialized();
    requireSession();
    refuseNonFinite(audio);
    auto providerSnapshot = session_->takeSnapshot();
    const auto timelineSnapshot = timeline_->takeSnapshot();
    const auto savedFrames = framesFedToModel_;
    if (timeline_->hasSegments())
        logger_.warning("Enrolling speaker mid session. The timeline will be reset if successful.");
    const auto rollback = [&] {
        session_->rollback(std::move(providerSnapshot), false);
        timeline_->rollback(timelineSnapshot, false);
        framesFedToModel_ = savedFrames;
    };

    session_->drainRightContextWithSilence(true);
    runReadyChunks(true, nullptr, stop);
    std::set<std::int64_t> occupied;
    for (const auto& [slot, speaker] : timeline_->speakers()) {
        if (!name || speaker->name())
            occupied.insert(slot);
    }
    session_->enqueueAudio(audio, sourceSampleRate, false);
    session_->drainRightContextWithSilence(true);
    const auto update = runReadyChunks(false, nullptr, stop);
    if (!update || update->finalizedSegments.empty()) {
        rollback();
        return nullptr;
    }
    std::map<std::int64_t, float> weights;
    std::vector<std::int64_t> order;
    const auto weigh = [&](const DiarizerSegment& segment) {
        if (!weights.contains(segment.speakerIndex))
            order.push_back(segment.speakerIndex);
        weights[segment.speakerIndex] +=
            segment.activity * static_cast<float>(segment.endFrame - segment.startFrame);
    };
    for (const auto& segment : update->finalizedSegments)
        weigh(segment);
    for (const auto& segment : update->tentativeSegments)
        weigh(segment);
    std::optional<std::int64_t> chosen;
    for (const auto slot : order) {
        if (!chosen) {
            chosen = slot;
            continue;
        }
        const bool candidateFree = !occupied.contains(slot);
        const bool currentOccupied = occupied.contains(*chosen);
        const bool heavier = weights[slot] > weights[*chosen];
        const bool replaces =
            occupied.empty() ? heavier
                             : (candidateFree && (currentOccupied || weights[*chosen] < weights[slot])) ||
                                   (!candidateFree && currentOccupied && weights[*chosen] < weights[slot]);
        if (replaces)
            chosen = slot;
    }
    if (name && !overwritingAssignedSpeakerName && occupied.contains(*chosen)) {
        rollback();
        return nullptr;
    }
    const auto speaker = timeline_->upsertSpeaker(name, *chosen);
    if (!speaker) {
        rollback();
        return nullptr;
    }
    timeline_->reset(true);
    framesFedToModel_ = 0;
    return speaker;
}

} // namespace corvenna
