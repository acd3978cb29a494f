#pragma once

#include "engine/diarization/end_to_end/diarizer_chunk_result.h"
#include "engine/diarization/end_to_end/diarizer_speaker.h"
#include "engine/diarization/end_to_end/diarizer_timeline_config.h"
#include "engine/diarization/end_to_end/timeline_segment_builder.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvenna {

// The output store of the end-to-end diarizers: takes frame-by-slot speech probabilities chunk by chunk,
// split into finalized ones (which will not change) and tentative ones (the newest frames, replaced by every
// chunk), builds finalized and tentative segments per slot and keeps one DiarizerSpeaker per slot. One lock
// (not re-entrant) serialises every operation; speakers' own locks are taken inside it, never the reverse.
//
// Prediction buffers are frame-major with config.numSpeakers values per frame. Frames are absolute from the
// last reset. Errors: DiarizerTimelineError for a buffer that is not a whole number of frames, always before
// anything changes.
class DiarizerTimeline {
public:
    struct Snapshot {
        std::map<std::int64_t, DiarizerSpeaker::Snapshot> speakers;
        std::vector<float> finalizedPredictions;
        std::vector<float> tentativePredictions;
        std::int64_t numFinalizedFrames = 0;
        std::vector<SegmentScratch> scratches;
    };
    struct ConfiguredSnapshot {
        DiarizerTimelineConfig config;
        Snapshot snapshot;
    };
    enum class KeptOnReset {
        nothing,
        namedSpeakers,
        allSpeakers,
        speakersWithoutSegments,
        speakersWithSegments
    };

    // An empty timeline. Throws std::invalid_argument for a negative slot count or stored-frame limit.
    explicit DiarizerTimeline(DiarizerTimelineConfig config);
    // Built from whole buffers, as rebuild() on a fresh timeline without speakers.
    DiarizerTimeline(std::vector<float> finalizedPredictions, std::vector<float> tentativePredictions,
                     DiarizerTimelineConfig config, bool isComplete);
    DiarizerTimeline(std::vector<float> allPredictions, DiarizerTimelineConfig config, bool isComplete);
    // The snapshot's buffers, cursor and building states; its speakers become new speakers (fresh ids) when
    // the configuration stores segments, else the timeline starts without speakers.
    DiarizerTimeline(const Snapshot& snapshot, DiarizerTimelineConfig config);
    explicit DiarizerTimeline(const ConfiguredSnapshot& configured);
    DiarizerTimeline(const DiarizerTimeline&) = delete;
    DiarizerTimeline& operator=(const DiarizerTimeline&) = delete;

    const DiarizerTimelineConfig& config() const { return config_; }
    std::int64_t speakerCapacity() const { return config_.numSpeakers; }

    std::vector<float> finalizedPredictions() const;
    std::vector<float> tentativePredictions() const;
    std::int64_t numFinalizedFrames() const;
    std::int64_t numTentativeFrames() const;
    std::int64_t numFrames() const;
    // A copy of the map; the speakers themselves are shared.
    DiarizerSpeakerMap speakers() const;
    bool hasSegments() const;
    float finalizedDuration() const;
    float tentativeDuration() const;
    float duration() const;

    DiarizerTimelineUpdate addPredictions(std::vector<float> finalizedPredictions,
                                          std::vector<float> tentativePredictions);
    DiarizerTimelineUpdate addChunk(const DiarizerChunkResult& chunk);
    // Ends a stream: the tentative predictions become finalized and every speaker's tentative segments move
    // to its finalized list.
    void finalize();
    // Empties both buffers, the cursor and the building states; the speakers the predicate keeps lose their
    // segments, the others are removed. The predicate runs under the timeline's lock.
    void resetKeepingSpeakersWhere(const std::function<bool(const DiarizerSpeaker&)>& predicate);
    void reset(bool keepingSpeakers);
    DiarizerTimelineUpdate rebuild(std::vector<float> finalizedPredictions,
                                   std::vector<float> tentativePredictions, bool keepingSpeakers,
                                   bool isComplete);
    void rollback(const Snapshot& snapshot, bool keepingSpeakers);
    Snapshot takeSnapshot() const;

    // Slot: the given one (none outside 0 … numSpeakers − 1), or the lowest without a speaker (none when all
    // have one). The slot's speaker takes the name, or a new speaker is placed there.
    std::shared_ptr<DiarizerSpeaker> upsertSpeaker(std::optional<std::string> name,
                                                   std::optional<std::int64_t> atIndex = std::nullopt);
    // Places the given speaker at the slot. With transferCurrentSegment and the slot speaking, the previous
    // speaker's last segment moves to it when it belongs to the current run; without, the slot's building
    // state is forgotten.
    std::shared_ptr<DiarizerSpeaker> upsertSpeaker(std::shared_ptr<DiarizerSpeaker> speaker,
                                                   std::optional<std::int64_t> atIndex,
                                                   bool transferCurrentSegment);
    std::shared_ptr<DiarizerSpeaker> removeSpeaker(std::int64_t atIndex, bool clearCurrentSegment);

    // The stored finalized value at an absolute frame, or NaN when the frame is trimmed, at or after the
    // cursor, or the slot is outside the timeline.
    float probability(std::int64_t speaker, std::int64_t frame) const;
    // The tentative value at an absolute frame (the tentative predictions start at the cursor), or NaN.
    float tentativeProbability(std::int64_t speaker, std::int64_t frame) const;

private:
    DiarizerTimelineUpdate addChunkUnlocked(const DiarizerChunkResult& chunk);
    void finalizeUnlocked();
    void resetUnlocked(bool keepingSpeakers);
    void clearBuffersUnlocked();
    void trimPredictions();
    void verifyPredictionCounts(const std::vector<float>& finalized,
                                const std::vector<float>& tentative) const;
    std::optional<std::int64_t> slotFor(std::optional<std::int64_t> atIndex) const;
    std::int64_t framesIn(const std::vector<float>& predictions) const;

    mutable std::mutex lock_;
    const DiarizerTimelineConfig config_;
    DiarizerSpeakerMap speakers_;
    std::vector<float> finalized_;
    std::vector<float> tentative_;
    std::int64_t finalizedCursorFrame_ = 0;
    std::vector<SegmentScratch> scratches_;
};

} // namespace corvenna
