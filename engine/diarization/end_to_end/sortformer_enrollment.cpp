// Speaker enrolment and whole-recording processing of the streaming Sortformer diarizer.
#include "engine/diarization/end_to_end/sortformer_diarizer.h"
#include "engine/diarization/end_to_end/sortformer_feature_loader.h"
#include "engine/foundation/audio_converter.h"
#include "engine/foundation/number_text.h"
#include "engine/foundation/sortformer_error.h"
#include "platform/task.h"

#include <cstdio>
#include <map>
#include <set>

namespace corvenna {
namespace {

std::string describeSpeaker(const std::optional<std::string>& name) {
    return name ? "named '" + *name + "'" : "(no name)";
}

} // namespace

std::shared_ptr<DiarizerSpeaker> SortformerDiarizer::enrollSpeaker(std::span<const float> audio,
                                                                   std::optional<double> sourceSampleRate,
                                                                   std::optional<std::string> name,
                                                                   bool overwritingAssignedSpeakerName,
                                                                   std::stop_token stop) {
    const auto description = describeSpeaker(name);
    if (audio.empty()) {
        logger_.warning("Failed to enroll speaker " + description + " because no speech detected");
        return nullptr;
    }
    const auto samples = normalized(audio, sourceSampleRate);
    std::lock_guard guard(lock_);
    if (!models_)
        throw SortformerError::notInitialized();
    if (timeline_->hasSegments())
        logger_.warning("Trying to enroll a speaker while timeline has segments; timeline will be reset");
    timeline_->reset(true);
    std::set<std::int64_t> kept;
    for (const auto& [slot, speaker] : timeline_->speakers())
        kept.insert(slot);
    const auto keepOnly = [&] {
        timeline_->resetKeepingSpeakersWhere(
            [&](const DiarizerSpeaker& speaker) { return kept.contains(speaker.index()); });
    };
    const auto finish = [&] {
        resetAudioStream();
        diarizerChunkIndex_ = 0;
        numFramesProcessed_ = 0;
    };

    std::shared_ptr<DiarizerSpeaker> enrolled;
    try {
        resetAudioStream();
        diarizerChunkIndex_ = 0;
        realSamplesReceived_ = static_cast<std::int64_t>(samples.size());
        audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
        flushEndOfStream();

        std::map<std::int64_t, std::int64_t> frames;
        std::optional<DiarizerTimelineUpdate> last;
        bool ranAny = false;
        while (auto result = runReadyChunks(stop)) {
            ranAny = true;
            numFramesProcessed_ += result->finalizedFrameCount;
            last = timeline_->addChunk(*result);
            for (const auto& segment : last->finalizedSegments)
                frames[segment.speakerIndex] += segment.endFrame - segment.startFrame;
        }
        if (!ranAny) {
            const float minimum = SortformerConfig::frameDurationSeconds() *
                                  static_cast<float>(config_.chunkLen + config_.chunkRightContext);
            logger_.warning("Failed to enroll speaker " + description + ": not enough audio was provided. " +
                            "Please provide at least " + number_text::fixed(minimum, 2) +
                            " seconds of speech.");
            finish();
            return nullptr;
        }
        for (const auto& segment : last->tentativeSegments)
            frames[segment.speakerIndex] += segment.endFrame - segment.startFrame;

        std::optional<std::int64_t> chosen;
        for (const auto& [slot, count] : frames) {
            if (!chosen || count > frames[*chosen])
                chosen = slot;
        }
        if (!chosen || frames[*chosen] <= 0) {
            logger_.warning("Failed to enroll speaker " + description + " because no speech detected");
        } else {
            const auto speakers = timeline_->speakers();
            const auto existing = speakers.find(*chosen);
            const auto oldName = existing != speakers.end() ? existing->second->name() : std::nullopt;
            if (oldName && !overwritingAssignedSpeakerName) {
                logger_.warning("Failed to enroll speaker " + description +
                                ": diarizer matched existing speaker '" + *oldName + "' " + "at index " +
                                std::to_string(*chosen) + " and overwritingAssignedSpeakerName=false");
                keepOnly();
                finish();
                return nullptr;
            }
            if (oldName) {
                logger_.warning("Newly-enrolled speaker " + description +
                                " will overwrite the old one named " + *oldName + " at index " +
                                std::to_string(*chosen));
            }
            enrolled = timeline_->upsertSpeaker(name, *chosen);
            if (enrolled)
                kept.insert(*chosen);
        }
        keepOnly();
        logger_.info(
            "Enrolled speaker " + description + " with " + std::to_string(samples.size()) + " samples " +
            "(" + number_text::fixed(static_cast<double>(samples.size()) / SortformerConfig::sampleRate, 1) +
            "s), " + "spkcache=" + std::to_string(state_.spkcacheLength) +
            ", fifo=" + std::to_string(state_.fifoLength));
    } catch (...) {
        finish();
        throw;
    }
    finish();
    return enrolled;
}

std::shared_ptr<DiarizerTimeline>
SortformerDiarizer::processComplete(std::span<const float> samples, std::optional<double> sourceSampleRate,
                                    std::optional<bool> keepingEnrolledSpeakers, bool finalizeOnCompletion,
                                    const ProgressCallback& progressCallback, std::stop_token stop) {
    const auto audio = normalized(samples, sourceSampleRate);
    std::lock_guard guard(lock_);
    return processCompleteLocked(audio, keepingEnrolledSpeakers, finalizeOnCompletion, progressCallback,
                                 stop);
}

std::shared_ptr<DiarizerTimeline>
SortformerDiarizer::processComplete(const std::filesystem::path& audioFile,
                                    std::optional<bool> keepingEnrolledSpeakers, bool finalizeOnCompletion,
                                    const ProgressCallback& progressCallback, std::stop_token stop) {
    const auto audio = AudioConverter(SortformerConfig::sampleRate).resampleAudioFile(audioFile);
    const auto checked = normalized(audio, std::nullopt);
    std::lock_guard guard(lock_);
    return processCompleteLocked(checked, keepingEnrolledSpeakers, finalizeOnCompletion, progressCallback,
                                 stop);
}

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::processCompleteLocked(
    std::span<const float> samples, std::optional<bool> keepingEnrolledSpeakers, bool finalizeOnCompletion,
    const ProgressCallback& progressCallback, std::stop_token stop) {
    if (!models_)
        throw SortformerError::notInitialized();
    const bool keep = keepingEnrolledSpeakers.value_or(realSamplesReceived_ == 0 && diarizerChunkIndex_ == 0);
    if (!keep)
        state_ = SortformerStreamingState(config_);
    resetBuffers(keep);

    constexpr std::int64_t S = SortformerConfig::subsamplingFactor;
    const auto total = static_cast<std::int64_t>(samples.size());
    SortformerFeatureLoader loader(config_, samples);
    std::vector<float> finalized;
    std::vector<float> tentative;
    while (auto chunk = loader.next()) {
        if (stop.stop_requested())
            throw platform::CancellationError();
        const auto result = runChunk(chunk->chunkFeatures, chunk->chunkLength,
                                     (chunk->leftOffset + S / 2) / S, (chunk->rightOffset + S - 1) / S);
        finalized.insert(finalized.end(), result.confirmed.begin(), result.confirmed.end());
        tentative = result.tentative;
        if (progressCallback) {
            progressCallback(
                std::min(total, diarizerChunkIndex_ * config_.coreFrames() * SortformerConfig::melStride),
                total, diarizerChunkIndex_);
        }
    }
    const auto values = static_cast<std::int64_t>(finalized.size() + tentative.size());
    numFramesProcessed_ = values / SortformerConfig::numSpeakers;
    if (config_.debugMode) {
        const auto line = "[DEBUG] Phase 2 complete: diarizerChunks=" + std::to_string(diarizerChunkIndex_) +
                          ", totalProbs=" + std::to_string(values) +
                          ", totalFrames=" + std::to_string(numFramesProcessed_) + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
    timeline_->rebuild(std::move(finalized), std::move(tentative), keep, finalizeOnCompletion);
    return timeline_;
}

} // namespace corvenna
