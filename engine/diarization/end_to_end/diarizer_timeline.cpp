#include "engine/diarization/end_to_end/diarizer_timeline.h"

#include "engine/diarization/end_to_end/diarizer_timeline_error.h"

#include <limits>
#include <stdexcept>

namespace corvenna {
namespace {

const DiarizerTimelineConfig& checked(const DiarizerTimelineConfig& config) {
    if (config.numSpeakers < 0)
        throw std::invalid_argument("A diarizer timeline needs a slot count of at least 0, not " +
                                    std::to_string(config.numSpeakers));
    if (config.maxStoredFrames && *config.maxStoredFrames < 0)
        throw std::invalid_argument("A diarizer timeline cannot keep " +
                                    std::to_string(*config.maxStoredFrames) + " frames");
    return config;
}

} // namespace

DiarizerTimeline::DiarizerTimeline(DiarizerTimelineConfig config)
    : config_(checked(config)), scratches_(static_cast<std::size_t>(config_.numSpeakers)) {}

DiarizerTimeline::DiarizerTimeline(std::vector<float> finalizedPredictions,
                                   std::vector<float> tentativePredictions, DiarizerTimelineConfig config,
                                   bool isComplete)
    : DiarizerTimeline(std::move(config)) {
    rebuild(std::move(finalizedPredictions), std::move(tentativePredictions), false, isComplete);
}

DiarizerTimeline::DiarizerTimeline(std::vector<float> allPredictions, DiarizerTimelineConfig config,
                                   bool isComplete)
    : DiarizerTimeline(std::move(allPredictions), {}, std::move(config), isComplete) {}

DiarizerTimeline::DiarizerTimeline(const Snapshot& snapshot, DiarizerTimelineConfig config)
    : DiarizerTimeline(std::move(config)) {
    finalized_ = snapshot.finalizedPredictions;
    tentative_ = snapshot.tentativePredictions;
    finalizedCursorFrame_ = snapshot.numFinalizedFrames;
    for (std::size_t slot = 0; slot < scratches_.size() && slot < snapshot.scratches.size(); ++slot)
        scratches_[slot] = snapshot.scratches[slot];
    if (config_.storeSegments) {
        for (const auto& [slot, speaker] : snapshot.speakers)
            speakers_[slot] = std::make_shared<DiarizerSpeaker>(speaker);
    }
}

DiarizerTimeline::DiarizerTimeline(const ConfiguredSnapshot& configured)
    : DiarizerTimeline(configured.snapshot, configured.config) {}

std::vector<float> DiarizerTimeline::finalizedPredictions() const {
    std::lock_guard guard(lock_);
    return finalized_;
}

std::vector<float> DiarizerTimeline::tentativePredictions() const {
    std::lock_guard guard(lock_);
    return tentative_;
}

std::int64_t DiarizerTimeline::numFinalizedFrames() const {
    std::lock_guard guard(lock_);
    return finalizedCursorFrame_;
}

std::int64_t DiarizerTimeline::numTentativeFrames() const {
    std::lock_guard guard(lock_);
    return framesIn(tentative_);
}

std::int64_t DiarizerTimeline::numFrames() const {
    std::lock_guard guard(lock_);
    return finalizedCursorFrame_ + framesIn(tentative_);
}

DiarizerSpeakerMap DiarizerTimeline::speakers() const {
    std::lock_guard guard(lock_);
    return speakers_;
}

bool DiarizerTimeline::hasSegments() const {
    std::lock_guard guard(lock_);
    for (const auto& [slot, speaker] : speakers_) {
        if (speaker->hasSegments())
            return true;
    }
    return false;
}

float DiarizerTimeline::finalizedDuration() const {
    std::lock_guard guard(lock_);
    return config_.frameDurationSeconds * static_cast<float>(finalizedCursorFrame_);
}

float DiarizerTimeline::tentativeDuration() const {
    std::lock_guard guard(lock_);
    return config_.frameDurationSeconds * static_cast<float>(framesIn(tentative_));
}

float DiarizerTimeline::duration() const {
    std::lock_guard guard(lock_);
    return config_.frameDurationSeconds * static_cast<float>(finalizedCursorFrame_ + framesIn(tentative_));
}

DiarizerTimelineUpdate DiarizerTimeline::addPredictions(std::vector<float> finalizedPredictions,
                                                        std::vector<float> tentativePredictions) {
    std::lock_guard guard(lock_);
    DiarizerChunkResult chunk;
    chunk.startFrame = finalizedCursorFrame_;
    chunk.finalizedFrameCount = framesIn(finalizedPredictions);
    chunk.tentativeFrameCount = framesIn(tentativePredictions);
    chunk.finalizedPredictions = std::move(finalizedPredictions);
    chunk.tentativePredictions = std::move(tentativePredictions);
    return addChunkUnlocked(chunk);
}

DiarizerTimelineUpdate DiarizerTimeline::addChunk(const DiarizerChunkResult& chunk) {
    std::lock_guard guard(lock_);
    return addChunkUnlocked(chunk);
}

DiarizerTimelineUpdate DiarizerTimeline::addChunkUnlocked(const DiarizerChunkResult& chunk) {
    verifyPredictionCounts(chunk.finalizedPredictions, chunk.tentativePredictions);
    if (!(config_.maxStoredFrames && *config_.maxStoredFrames == 0)) {
        finalized_.insert(finalized_.end(), chunk.finalizedPredictions.begin(),
                          chunk.finalizedPredictions.end());
        trimPredictions();
    }
    tentative_ = chunk.tentativePredictions;
    for (const auto& [slot, speaker] : speakers_)
        speaker->clearTentative(true);
    DiarizerTimelineUpdate update;
    updateSegments(config_, finalizedCursorFrame_, scratches_, speakers_, chunk.finalizedPredictions, true,
                   false, update.finalizedSegments, update.tentativeSegments);
    finalizedCursorFrame_ += chunk.finalizedFrameCount;
    updateSegments(config_, finalizedCursorFrame_, scratches_, speakers_, chunk.tentativePredictions, false,
                   true, update.finalizedSegments, update.tentativeSegments);
    update.chunkResult = chunk;
    return update;
}

void DiarizerTimeline::finalize() {
    std::lock_guard guard(lock_);
    finalizeUnlocked();
}

void DiarizerTimeline::finalizeUnlocked() {
    const auto frames = framesIn(tentative_);
    if (!(config_.maxStoredFrames && *config_.maxStoredFrames == 0))
        finalized_.insert(finalized_.end(), tentative_.begin(), tentative_.end());
    finalizedCursorFrame_ += frames;
    tentative_.clear();
    for (const auto& [slot, speaker] : speakers_)
        speaker->finalize();
    trimPredictions();
}

void DiarizerTimeline::resetKeepingSpeakersWhere(
    const std::function<bool(const DiarizerSpeaker&)>& predicate) {
    std::lock_guard guard(lock_);
    clearBuffersUnlocked();
    for (auto it = speakers_.begin(); it != speakers_.end();) {
        if (predicate(*it->second)) {
            it->second->reset();
            ++it;
        } else {
            it = speakers_.erase(it);
        }
    }
}

void DiarizerTimeline::reset(bool keepingSpeakers) {
    std::lock_guard guard(lock_);
    resetUnlocked(keepingSpeakers);
}

void DiarizerTimeline::resetUnlocked(bool keepingSpeakers) {
    clearBuffersUnlocked();
    if (!keepingSpeakers) {
        speakers_.clear();
        return;
    }
    for (const auto& [slot, speaker] : speakers_)
        speaker->reset();
}

void DiarizerTimeline::clearBuffersUnlocked() {
    finalized_.clear();
    tentative_.clear();
    finalizedCursorFrame_ = 0;
    for (auto& scratch : scratches_)
        scratch = SegmentScratch{};
}

DiarizerTimelineUpdate DiarizerTimeline::rebuild(std::vector<float> finalizedPredictions,
                                                 std::vector<float> tentativePredictions,
                                                 bool keepingSpeakers, bool isComplete) {
    std::lock_guard guard(lock_);
    verifyPredictionCounts(finalizedPredictions, tentativePredictions);
    resetUnlocked(keepingSpeakers);
    finalized_ = std::move(finalizedPredictions);
    tentative_ = std::move(tentativePredictions);
    DiarizerTimelineUpdate update;
    updateSegments(config_, 0, scratches_, speakers_, finalized_, true, false, update.finalizedSegments,
                   update.tentativeSegments);
    finalizedCursorFrame_ = framesIn(finalized_);
    updateSegments(config_, finalizedCursorFrame_, scratches_, speakers_, tentative_, false, true,
                   update.finalizedSegments, update.tentativeSegments);
    update.chunkResult.startFrame = 0;
    update.chunkResult.finalizedPredictions = finalized_;
    update.chunkResult.finalizedFrameCount = finalizedCursorFrame_;
    update.chunkResult.tentativePredictions = tentative_;
    update.chunkResult.tentativeFrameCount = framesIn(tentative_);
    if (isComplete)
        finalizeUnlocked();
    else
        trimPredictions();
    return update;
}

void DiarizerTimeline::rollback(const Snapshot& snapshot, bool keepingSpeakers) {
    std::lock_guard guard(lock_);
    finalized_ = snapshot.finalizedPredictions;
    tentative_ = snapshot.tentativePredictions;
    finalizedCursorFrame_ = snapshot.numFinalizedFrames;
    for (std::size_t slot = 0; slot < scratches_.size(); ++slot)
        scratches_[slot] = slot < snapshot.scratches.size() ? snapshot.scratches[slot] : SegmentScratch{};
    for (const auto& [slot, saved] : snapshot.speakers) {
        if (const auto found = speakers_.find(slot); found != speakers_.end())
            found->second->rollback(saved, keepingSpeakers);
    }
    if (!keepingSpeakers) {
        for (auto it = speakers_.begin(); it != speakers_.end();)
            it = snapshot.speakers.contains(it->first) ? std::next(it) : speakers_.erase(it);
    }
}

DiarizerTimeline::Snapshot DiarizerTimeline::takeSnapshot() const {
    std::lock_guard guard(lock_);
    Snapshot snapshot;
    for (const auto& [slot, speaker] : speakers_)
        snapshot.speakers.emplace(slot, speaker->takeSnapshot());
    snapshot.finalizedPredictions = finalized_;
    snapshot.tentativePredictions = tentative_;
    snapshot.numFinalizedFrames = finalizedCursorFrame_;
    snapshot.scratches = scratches_;
    return snapshot;
}

std::optional<std::int64_t> DiarizerTimeline::slotFor(std::optional<std::int64_t> atIndex) const {
    if (atIndex)
        return *atIndex >= 0 && *atIndex < config_.numSpeakers ? atIndex : std::nullopt;
    for (std::int64_t slot = 0; slot < config_.numSpeakers; ++slot) {
        if (!speakers_.contains(slot))
            return slot;
    }
    return std::nullopt;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::upsertSpeaker(std::optional<std::string> name,
                                                                 std::optional<std::int64_t> atIndex) {
    std::lock_guard guard(lock_);
    const auto slot = slotFor(atIndex);
    if (!slot)
        return nullptr;
    auto& speaker = speakers_[*slot];
    if (speaker)
        speaker->rename(std::move(name));
    else
        speaker = std::make_shared<DiarizerSpeaker>(platform::Uuid::random(), *slot, std::move(name));
    return speaker;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::upsertSpeaker(std::shared_ptr<DiarizerSpeaker> speaker,
                                                                 std::optional<std::int64_t> atIndex,
                                                                 bool transferCurrentSegment) {
    std::lock_guard guard(lock_);
    const auto slot = slotFor(atIndex);
    if (!slot || !speaker)
        return nullptr;
    auto& state = scratches_[static_cast<std::size_t>(*slot)];
    const auto previous = speakers_.find(*slot);
    if (transferCurrentSegment) {
        if (state.speaking && previous != speakers_.end() && previous->second != speaker) {
            const std::int64_t runStart = state.startFrame;
            if (auto moved = previous->second->popLastIf(
                    [runStart](const DiarizerSegment& segment) { return segment.startFrame >= runStart; }))
                speaker->append(std::move(*moved));
        }
    } else {
        state = SegmentScratch{};
    }
    speaker->reassign(*slot);
    speakers_[*slot] = speaker;
    return speaker;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::removeSpeaker(std::int64_t atIndex,
                                                                 bool clearCurrentSegment) {
    std::lock_guard guard(lock_);
    if (atIndex < 0 || atIndex >= config_.numSpeakers)
        return nullptr;
    if (clearCurrentSegment)
        scratches_[static_cast<std::size_t>(atIndex)] = SegmentScratch{};
    const auto found = speakers_.find(atIndex);
    if (found == speakers_.end())
        return nullptr;
    auto removed = found->second;
    speakers_.erase(found);
    return removed;
}

float DiarizerTimeline::probability(std::int64_t speaker, std::int64_t frame) const {
    std::lock_guard guard(lock_);
    const auto stored = framesIn(finalized_);
    const std::int64_t row = stored - (finalizedCursorFrame_ - frame);
    if (speaker < 0 || speaker >= config_.numSpeakers || row < 0 || row >= stored)
        return std::numeric_limits<float>::quiet_NaN();
    return finalized_[static_cast<std::size_t>(row * config_.numSpeakers + speaker)];
}

float DiarizerTimeline::tentativeProbability(std::int64_t speaker, std::int64_t frame) const {
    std::lock_guard guard(lock_);
    const std::int64_t row = frame - finalizedCursorFrame_;
    if (speaker < 0 || speaker >= config_.numSpeakers || row < 0 || row >= framesIn(tentative_))
        return std::numeric_limits<float>::quiet_NaN();
    return tentative_[static_cast<std::size_t>(row * config_.numSpeakers + speaker)];
}

void DiarizerTimeline::trimPredictions() {
    if (!config_.maxStoredFrames)
        return;
    const auto stored = framesIn(finalized_);
    if (stored > *config_.maxStoredFrames)
        finalized_.erase(finalized_.begin(),
                         finalized_.begin() + static_cast<std::ptrdiff_t>(
                                                  (stored - *config_.maxStoredFrames) * config_.numSpeakers));
}

void DiarizerTimeline::verifyPredictionCounts(const std::vector<float>& finalized,
                                              const std::vector<float>& tentative) const {
    const auto slots = config_.numSpeakers;
    const auto misaligned = [slots](const std::vector<float>& buffer) {
        return slots < 1 ? !buffer.empty() : static_cast<std::int64_t>(buffer.size()) % slots != 0;
    };
    if (misaligned(finalized))
        throw DiarizerTimelineError(DiarizerTimelineError::Kind::misalignedFinalizedPredictions,
                                    static_cast<std::int64_t>(finalized.size()), slots);
    if (misaligned(tentative))
        throw DiarizerTimelineError(DiarizerTimelineError::Kind::misalignedTentativePredictions,
                                    static_cast<std::int64_t>(tentative.size()), slots);
}

std::int64_t DiarizerTimeline::framesIn(const std::vector<float>& predictions) const {
    return config_.numSpeakers < 1 ? 0 : static_cast<std::int64_t>(predictions.size()) / config_.numSpeakers;
}

} // namespace corvenna
