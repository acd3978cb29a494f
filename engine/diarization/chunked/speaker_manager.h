#pragma once

#include "engine/diarization/chunked/speaker.h"
#include "engine/foundation/app_logger.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace corvenna {

// The in-memory database of known speakers of the chunked diarizer: a segment embedding joins the closest
// stored speaker when it is close enough (refining it), or else creates a numbered speaker when the segment
// is long enough. A value: copies are independent. No lock: the owner serialises every call. Logs under
// "SpeakerManager". Map order is ascending by id text.
class SpeakerManager {
public:
    static constexpr std::size_t embeddingSize = 256;

    SpeakerManager(float speakerThreshold, float embeddingThreshold, float minSpeechDuration,
                   float minEmbeddingUpdateDuration);

    float speakerThreshold;           // a segment joins a speaker only below this distance
    float embeddingThreshold;         // a joined speaker's embedding is refined only below this distance
    float minSpeechDuration;          // seconds a segment needs to create a speaker
    float minEmbeddingUpdateDuration; // kept for callers; no operation reads it

    std::int64_t nextSpeakerId() const { return nextSpeakerId_; }
    std::int64_t highestSpeakerId() const { return highestSpeakerId_; }

    // The matched (refined) or created speaker; none for an embedding not of 256 values, or a new voice too
    // short to create a speaker. A created speaker never replaces a stored one: it takes the next free
    // number. confidence and newName play no part.
    std::optional<Speaker> assignSpeaker(std::span<const float> embedding, float speechDuration,
                                         float confidence = 1.0f,
                                         std::optional<float> speakerThreshold = std::nullopt,
                                         std::optional<std::string> newName = std::nullopt);
    void initializeKnownSpeakers(const std::vector<Speaker>& speakers, SpeakerInitializationMode mode,
                                 bool preserveIfPermanent);
    void reset(bool keepIfPermanent = false);
    void upsertSpeaker(const Speaker& speaker);
    void upsertSpeaker(const std::string& id, std::optional<std::string> name,
                       std::span<const float> currentEmbedding, float duration,
                       std::vector<RawEmbedding> rawEmbeddings, std::int64_t updateCount,
                       std::optional<platform::Date> createdAt, std::optional<platform::Date> updatedAt,
                       bool isPermanent);

    struct Match {
        std::optional<std::string> id;
        float distance;
    };
    // The closest speaker when at most the threshold away, else none and +∞.
    Match findSpeaker(std::span<const float> embedding,
                      std::optional<float> speakerThreshold = std::nullopt) const;
    // Every speaker at most the threshold away, nearest first (ties in map order).
    std::vector<std::pair<std::string, float>>
    findMatchingSpeakers(std::span<const float> embedding,
                         std::optional<float> speakerThreshold = std::nullopt) const;
    std::vector<std::string> findSpeakers(const std::function<bool(const Speaker&)>& predicate) const;
    bool hasSpeaker(const std::string& id) const { return speakerDatabase_.contains(id); }
    std::size_t speakerCount() const { return speakerDatabase_.size(); }
    // Sorted ascending as text ("10" before "2").
    std::vector<std::string> speakerIds() const;
    std::vector<std::string> permanentSpeakerIds() const;
    std::vector<std::string> getCurrentSpeakerNames() const { return speakerIds(); }
    std::map<std::string, Speaker> getAllSpeakers() const { return speakerDatabase_; }
    std::vector<Speaker> getSpeakerList() const;
    std::optional<Speaker> getSpeaker(const std::string& id) const;

    // Maintenance.
    void makeSpeakerPermanent(const std::string& id);
    void revokePermanence(const std::string& id);
    void resetPermanentFlags();
    // The source is folded into the destination and removed; silent, and nothing happens for equal or unknown
    // ids or a permanent source when stopIfPermanent.
    void mergeSpeaker(const std::string& source, const std::string& destination,
                      std::optional<std::string> mergedName = std::nullopt, bool stopIfPermanent = true);
    struct MergeablePair {
        std::string speakerToMerge;
        std::string destination;
        friend bool operator==(const MergeablePair&, const MergeablePair&) = default;
    };
    // Pairs strictly closer than the threshold; a permanent speaker is the destination when there is one.
    std::vector<MergeablePair> findMergeablePairs(std::optional<float> speakerThreshold = std::nullopt,
                                                  bool excludeIfBothPermanent = true) const;
    void removeSpeaker(const std::string& id, bool keepIfPermanent = false);
    void removeSpeakersInactive(platform::Date since, bool keepIfPermanent = false);
    void removeSpeakersInactive(double seconds, bool keepIfPermanent = false);
    void removeSpeakers(const std::function<bool(const Speaker&)>& predicate, bool keepIfPermanent);
    void removeSpeakers(const std::function<bool(const Speaker&)>& predicate) {
        removeSpeakers(predicate, true);
    }
    // Moves one raw embedding from the source's history to the end of the destination's; false (logged) when
    // either speaker or the segment is unknown, or both ids are the same.
    bool reassignSegment(const platform::Uuid& segmentId, const std::string& from, const std::string& to);
    struct GlobalStats {
        std::size_t totalSpeakers = 0;
        float totalDuration = 0;
        float averageConfidence = 0;
        std::size_t speakersWithHistory = 0;
    };
    GlobalStats getGlobalSpeakerStats() const;

private:
    Match findClosestSpeaker(std::span<const float> embedding) const;
    void updateExistingSpeaker(const std::string& speakerId, const std::vector<float>& embedding,
                               float duration, float distance);
    std::optional<std::int64_t> freeSpeakerNumber();

    AppLogger logger_;
    std::map<std::string, Speaker> speakerDatabase_;
    std::int64_t nextSpeakerId_ = 1;
    std::int64_t highestSpeakerId_ = 0;
};

} // namespace corvenna
