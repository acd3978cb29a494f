#include "engine/diarization/chunked/speaker_manager.h"

#include "engine/diarization/chunked/speaker_utilities.h"
#include "engine/diarization/common/vdsp_operations.h"
#include "engine/foundation/decimal_integer.h"
#include "engine/foundation/number_text.h"

#include <algorithm>
#include <limits>

namespace corvenna {
namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();

float energy(std::span<const float> values) {
    float sum = 0;
    for (const float value : values)
        sum += value * value;
    return sum;
}

// One more than m, staying at the largest number when m is it.
std::int64_t following(std::int64_t m) {
    return m == kLargest ? kLargest : m + 1;
}

} // namespace

SpeakerManager::SpeakerManager(float speakerThresholdValue, float embeddingThresholdValue,
                               float minSpeechDurationValue, float minEmbeddingUpdateDurationValue)
    : speakerThreshold(speakerThresholdValue), embeddingThreshold(embeddingThresholdValue),
      minSpeechDuration(minSpeechDurationValue), minEmbeddingUpdateDuration(minEmbeddingUpdateDurationValue),
      logger_("SpeakerManager") {}

SpeakerManager::Match SpeakerManager::findClosestSpeaker(std::span<const float> embedding) const {
    Match best{std::nullopt, kInfinity};
    for (const auto& [id, speaker] : speakerDatabase_) {
        const float distance = SpeakerUtilities::cosineDistance(embedding, speaker.currentEmbedding);
        if (distance < best.distance) {
            best.id = id;
            best.distance = distance;
        }
    }
    return best;
}

std::optional<std::int64_t> SpeakerManager::freeSpeakerNumber() {
    while (hasSpeaker(std::to_string(nextSpeakerId_))) {
        if (nextSpeakerId_ == kLargest)
            return std::nullopt;
        ++nextSpeakerId_;
    }
    return nextSpeakerId_;
}

std::optional<Speaker> SpeakerManager::assignSpeaker(std::span<const float> embedding, float speechDuration,
                                                     float, std::optional<float> threshold,
                                                     std::optional<std::string>) {
    if (embedding.size() != embeddingSize) {
        logger_.error("Invalid embedding size: " + std::to_string(embedding.size()));
        return std::nullopt;
    }
    const auto normalized = VDSPOperations::l2Normalize(embedding);
    const float limit = threshold.value_or(speakerThreshold);
    const auto closest = findClosestSpeaker(normalized);
    if (closest.id && closest.distance < limit) {
        updateExistingSpeaker(*closest.id, normalized, speechDuration, closest.distance);
        return getSpeaker(*closest.id);
    }
    if (!(speechDuration >= minSpeechDuration)) {
        logger_.debug("Audio segment too short (" + number_text::shortest(speechDuration) +
                      "s) to create new speaker");
        return std::nullopt;
    }
    const auto number = freeSpeakerNumber();
    if (!number) {
        logger_.error("No speaker number is left for a new speaker");
        return std::nullopt;
    }
    const std::string id = std::to_string(*number);
    nextSpeakerId_ = following(*number);
    highestSpeakerId_ = std::max(highestSpeakerId_, *number);
    const auto now = platform::Date::now();
    Speaker speaker(id, "Speaker " + id, normalized, speechDuration, now, now, false);
    speaker.addRawEmbedding(RawEmbedding(platform::Uuid::random(), normalized, platform::Date::now()));
    speakerDatabase_.insert_or_assign(id, speaker);
    logger_.info("Created new speaker " + id +
                 " (distance to closest: " + number_text::shortest(closest.distance) + ")");
    return speaker;
}

void SpeakerManager::updateExistingSpeaker(const std::string& speakerId, const std::vector<float>& embedding,
                                           float duration, float distance) {
    const auto found = speakerDatabase_.find(speakerId);
    if (found == speakerDatabase_.end()) {
        logger_.error("Speaker " + speakerId + " not found in database");
        return;
    }
    auto& speaker = found->second;
    if (distance < embeddingThreshold) {
        if (!(energy(embedding) > 0.01f))
            return;
        speaker.updateMainEmbedding(duration, embedding, platform::Uuid::random(), 0.9f);
        return;
    }
    speaker.duration += duration;
    speaker.updatedAt = platform::Date::now();
}

void SpeakerManager::initializeKnownSpeakers(const std::vector<Speaker>& speakers,
                                             SpeakerInitializationMode mode, bool preserveIfPermanent) {
    if (mode == SpeakerInitializationMode::reset)
        reset(preserveIfPermanent);
    std::int64_t maximum = 0;
    for (const auto& listed : speakers) {
        const auto& id = listed.id();
        if (listed.currentEmbedding.size() != embeddingSize) {
            logger_.warning("Skipping speaker " + id +
                            " - invalid embedding size: " + std::to_string(listed.currentEmbedding.size()));
            continue;
        }
        const auto stored = speakerDatabase_.find(id);
        bool counted = true;
        if (stored == speakerDatabase_.end()) {
            speakerDatabase_.insert_or_assign(id, listed);
        } else {
            auto& existing = stored->second;
            switch (mode) {
            case SpeakerInitializationMode::skip:
                logger_.warning("Speaker " + id + " is already initialized. Skipping new speaker.");
                counted = false;
                break;
            case SpeakerInitializationMode::merge:
                if (existing.isPermanent && preserveIfPermanent) {
                    logger_.warning("Failed to merge Speaker " + id + " into Speaker " + existing.id() +
                                    " because the existing speaker is permanent. Skipping");
                    counted = false;
                } else {
                    logger_.warning("Speaker " + id + " is already initialized. Merging with old speaker.");
                    existing.mergeWith(listed, listed.name);
                }
                break;
            case SpeakerInitializationMode::overwrite:
            case SpeakerInitializationMode::reset:
                if (existing.isPermanent && preserveIfPermanent) {
                    logger_.warning("Failed to overwrite Speaker " + id +
                                    " because it is permanent. Skipping");
                    counted = false;
                } else {
                    logger_.warning("Speaker " + id + " is already initialized. Overwriting old speaker.");
                    existing = listed;
                }
                break;
            }
        }
        if (!counted)
            continue;
        if (const auto number = parseDecimalInteger(id); number && *number > maximum)
            maximum = *number;
        logger_.info("Initialized known speaker: " + id + " with " +
                     std::to_string(listed.rawEmbeddings.size()) + " raw embeddings");
    }
    highestSpeakerId_ = maximum;
    nextSpeakerId_ = following(maximum);
    logger_.info("Initialized with " + std::to_string(speakerDatabase_.size()) +
                 " known speakers, next ID will be: " + std::to_string(nextSpeakerId_));
}

void SpeakerManager::reset(bool keepIfPermanent) {
    if (!keepIfPermanent) {
        speakerDatabase_.clear();
        nextSpeakerId_ = 1;
        highestSpeakerId_ = 0;
    } else {
        std::erase_if(speakerDatabase_, [](const auto& entry) { return !entry.second.isPermanent; });
        std::int64_t highest = 0;
        for (const auto& [id, speaker] : speakerDatabase_) {
            if (const auto number = parseDecimalInteger(id); number && *number > highest)
                highest = *number;
        }
        highestSpeakerId_ = highest;
        nextSpeakerId_ = following(highest);
    }
    logger_.info("Speaker database reset");
}

void SpeakerManager::upsertSpeaker(const Speaker& speaker) {
    upsertSpeaker(speaker.id(), speaker.name, speaker.currentEmbedding, speaker.duration,
                  speaker.rawEmbeddings, speaker.updateCount, speaker.createdAt, speaker.updatedAt,
                  speaker.isPermanent);
}

void SpeakerManager::upsertSpeaker(const std::string& id, std::optional<std::string> name,
                                   std::span<const float> currentEmbedding, float duration,
                                   std::vector<RawEmbedding> rawEmbeddings, std::int64_t updateCount,
                                   std::optional<platform::Date> createdAt,
                                   std::optional<platform::Date> updatedAt, bool isPermanent) {
    const auto now = platform::Date::now();
    if (const auto found = speakerDatabase_.find(id); found != speakerDatabase_.end()) {
        auto& speaker = found->second;
        speaker.currentEmbedding.assign(currentEmbedding.begin(), currentEmbedding.end());
        speaker.duration = duration;
        speaker.rawEmbeddings = std::move(rawEmbeddings);
        speaker.updateCount = updateCount;
        speaker.updatedAt = updatedAt.value_or(now);
        if (name)
            speaker.name = std::move(*name);
        if (isPermanent)
            speaker.isPermanent = true;
        logger_.info("Updated existing speaker: " + id);
        return;
    }
    Speaker speaker(id, std::move(name), currentEmbedding, duration, createdAt.value_or(now),
                    updatedAt.value_or(now), isPermanent);
    speaker.updateCount = updateCount;
    speaker.rawEmbeddings = std::move(rawEmbeddings);
    speakerDatabase_.insert_or_assign(id, std::move(speaker));
    if (const auto number = parseDecimalInteger(id)) {
        highestSpeakerId_ = std::max(highestSpeakerId_, *number);
        nextSpeakerId_ = std::max(nextSpeakerId_, following(*number));
    }
    logger_.info("Inserted new speaker: " + id);
}

SpeakerManager::Match SpeakerManager::findSpeaker(std::span<const float> embedding,
                                                  std::optional<float> threshold) const {
    const auto closest = findClosestSpeaker(embedding);
    if (closest.id && closest.distance <= threshold.value_or(speakerThreshold))
        return closest;
    return {std::nullopt, kInfinity};
}

std::vector<std::pair<std::string, float>>
SpeakerManager::findMatchingSpeakers(std::span<const float> embedding, std::optional<float> threshold) const {
    const float limit = threshold.value_or(speakerThreshold);
    std::vector<std::pair<std::string, float>> matches;
    for (const auto& [id, speaker] : speakerDatabase_) {
        const float distance = SpeakerUtilities::cosineDistance(embedding, speaker.currentEmbedding);
        if (distance <= limit)
            matches.emplace_back(id, distance);
    }
    std::stable_sort(matches.begin(), matches.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    return matches;
}

std::vector<std::string>
SpeakerManager::findSpeakers(const std::function<bool(const Speaker&)>& predicate) const {
    const auto snapshot = speakerDatabase_;
    std::vector<std::string> ids;
    for (const auto& [id, speaker] : snapshot) {
        if (predicate(speaker))
            ids.push_back(id);
    }
    return ids;
}

std::vector<std::string> SpeakerManager::speakerIds() const {
    std::vector<std::string> ids;
    for (const auto& [id, speaker] : speakerDatabase_)
        ids.push_back(id);
    return ids;
}

std::vector<std::string> SpeakerManager::permanentSpeakerIds() const {
    std::vector<std::string> ids;
    for (const auto& [id, speaker] : speakerDatabase_) {
        if (speaker.isPermanent)
            ids.push_back(id);
    }
    return ids;
}

std::vector<Speaker> SpeakerManager::getSpeakerList() const {
    std::vector<Speaker> speakers;
    for (const auto& [id, speaker] : speakerDatabase_)
        speakers.push_back(speaker);
    return speakers;
}

std::optional<Speaker> SpeakerManager::getSpeaker(const std::string& id) const {
    const auto found = speakerDatabase_.find(id);
    if (found == speakerDatabase_.end())
        return std::nullopt;
    return found->second;
}

} // namespace corvenna
