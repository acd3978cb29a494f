// The maintenance operations of the speaker database: permanence, merging, merge candidates, removal,
// moving one raw embedding, statistics.
#include "engine/diarization/chunked/speaker_manager.h"
#include "engine/diarization/chunked/speaker_utilities.h"
#include "engine/foundation/number_text.h"

#include <algorithm>

namespace corvenna {

void SpeakerManager::makeSpeakerPermanent(const std::string& id) {
    const auto found = speakerDatabase_.find(id);
    if (found == speakerDatabase_.end()) {
        logger_.warning("Failed to mark speaker " + id + " as permanent (speaker not found).");
        return;
    }
    logger_.info("Marking speaker " + id + " as permanent.");
    found->second.isPermanent = true;
}

void SpeakerManager::revokePermanence(const std::string& id) {
    const auto found = speakerDatabase_.find(id);
    if (found == speakerDatabase_.end()) {
        logger_.warning("Failed to revoke permanence from speaker " + id + " (speaker not found).");
        return;
    }
    logger_.info("Revoking permanence from speaker " + id + ".");
    found->second.isPermanent = false;
}

void SpeakerManager::resetPermanentFlags() {
    for (auto& [id, speaker] : speakerDatabase_)
        speaker.isPermanent = false;
}

void SpeakerManager::mergeSpeaker(const std::string& source, const std::string& destination,
                                  std::optional<std::string> mergedName, bool stopIfPermanent) {
    if (source == destination)
        return;
    const auto from = speakerDatabase_.find(source);
    const auto to = speakerDatabase_.find(destination);
    if (from == speakerDatabase_.end() || to == speakerDatabase_.end())
        return;
    if (stopIfPermanent && from->second.isPermanent)
        return;
    to->second.mergeWith(from->second, std::move(mergedName));
    speakerDatabase_.erase(from);
}

std::vector<SpeakerManager::MergeablePair>
SpeakerManager::findMergeablePairs(std::optional<float> threshold, bool excludeIfBothPermanent) const {
    const float limit = threshold.value_or(speakerThreshold);
    const auto speakers = getSpeakerList();
    std::vector<MergeablePair> pairs;
    for (std::size_t i = 0; i < speakers.size(); ++i) {
        for (std::size_t j = i + 1; j < speakers.size(); ++j) {
            const auto& a = speakers[i];
            const auto& b = speakers[j];
            if (excludeIfBothPermanent && a.isPermanent && b.isPermanent) {
                logger_.info("findMergeablePairs: Skipping " + a.id() + " and " + b.id() +
                             " as both are permanent");
                continue;
            }
            if (SpeakerUtilities::cosineDistance(a.currentEmbedding, b.currentEmbedding) < limit)
                pairs.push_back(b.isPermanent ? MergeablePair{a.id(), b.id()}
                                              : MergeablePair{b.id(), a.id()});
        }
    }
    return pairs;
}

void SpeakerManager::removeSpeaker(const std::string& id, bool keepIfPermanent) {
    const auto found = speakerDatabase_.find(id);
    if (keepIfPermanent && found != speakerDatabase_.end() && found->second.isPermanent) {
        logger_.warning("Failed to remove speaker: " + id + " (Speaker is permanent)");
        return;
    }
    if (found == speakerDatabase_.end()) {
        logger_.warning("Failed to remove speaker: " + id + " (Speaker not found)");
        return;
    }
    speakerDatabase_.erase(found);
    logger_.info("Removing speaker: " + id);
}

void SpeakerManager::removeSpeakersInactive(platform::Date since, bool keepIfPermanent) {
    const auto snapshot = speakerDatabase_;
    for (const auto& [id, speaker] : snapshot) {
        if (speaker.updatedAt < since && !(keepIfPermanent && speaker.isPermanent)) {
            speakerDatabase_.erase(id);
            logger_.info("Removing speaker " + id + " due to inactivity");
        }
    }
}

void SpeakerManager::removeSpeakersInactive(double seconds, bool keepIfPermanent) {
    removeSpeakersInactive(platform::Date::now().adding(-seconds), keepIfPermanent);
}

void SpeakerManager::removeSpeakers(const std::function<bool(const Speaker&)>& predicate,
                                    bool keepIfPermanent) {
    const auto snapshot = speakerDatabase_;
    for (const auto& [id, speaker] : snapshot) {
        if (!predicate(speaker) || (keepIfPermanent && speaker.isPermanent))
            continue;
        speakerDatabase_.erase(id);
        logger_.info("Removing speaker " + id + " based on predicate");
    }
}

bool SpeakerManager::reassignSegment(const platform::Uuid& segmentId, const std::string& from,
                                     const std::string& to) {
    const auto source = speakerDatabase_.find(from);
    const auto destination = speakerDatabase_.find(to);
    if (source == speakerDatabase_.end() || destination == speakerDatabase_.end()) {
        logger_.warning("One or both speakers not found: from=" + from + ", to=" + to);
        return false;
    }
    auto& entries = source->second.rawEmbeddings;
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const RawEmbedding& entry) {
        return entry.segmentId() == segmentId;
    });
    if (found == entries.end()) {
        logger_.warning("Segment " + segmentId.string() + " not found in speaker " + from);
        return false;
    }
    // Moving a segment to its own speaker would only reorder the history; it is refused as nothing to do.
    if (from == to) {
        logger_.warning("Segment " + segmentId.string() + " already belongs to speaker " + to);
        return false;
    }
    RawEmbedding moved = *found;
    entries.erase(found);
    destination->second.rawEmbeddings.push_back(std::move(moved));
    logger_.info("Reassigned segment " + segmentId.string() + " from " + from + " to " + to);
    return true;
}

SpeakerManager::GlobalStats SpeakerManager::getGlobalSpeakerStats() const {
    if (speakerDatabase_.empty())
        return {};
    GlobalStats stats;
    stats.totalSpeakers = speakerDatabase_.size();
    std::int64_t updates = 0;
    for (const auto& [id, speaker] : speakerDatabase_) {
        stats.totalDuration += speaker.duration;
        updates += speaker.updateCount;
        if (!speaker.rawEmbeddings.empty())
            ++stats.speakersWithHistory;
    }
    const float confidence = static_cast<float>(updates) / static_cast<float>(stats.totalSpeakers) / 10.0f;
    stats.averageConfidence = std::min(1.0f, confidence);
    logger_.info("Global stats - Speakers: " + std::to_string(stats.totalSpeakers) +
                 ", Duration: " + number_text::fixed(stats.totalDuration, 1) +
                 "s, Avg confidence: " + number_text::fixed(confidence, 2) +
                 ", With history: " + std::to_string(stats.speakersWithHistory));
    return stats;
}

} // namespace corvenna
