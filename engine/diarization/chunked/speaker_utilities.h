#pragma once

#include "engine/diarization/chunked/speaker.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace corvenna {

// When a segment may join a known speaker, and when it may also change that speaker's embedding.
struct AssignmentConfig {
    float maxDistanceForAssignment = 0.65f; // a segment may join below this cosine distance
    float maxDistanceForUpdate = 0.45f;     // ... and update the speaker at or below this one
    float minSpeakerDuration = 4.0f;        // seconds a segment needs to update or create a speaker
    float minSegmentDuration = 1.0f;        // seconds a segment needs to join at an ordinary distance

    static AssignmentConfig macOS() { return {0.65f, 0.45f, 4.0f, 1.0f}; }
    static AssignmentConfig iOS() { return {0.55f, 0.45f, 4.0f, 1.0f}; }
    static AssignmentConfig current() { return macOS(); }
};

struct AssignmentDecision {
    bool shouldAssign = false;
    bool shouldUpdate = false;
    float confidence = 0; // 1 − distance
    std::string reason;
};

struct SpeakerCreationParams {
    // No name: "Speaker " and the id.
    SpeakerCreationParams(std::string id, std::optional<std::string> name, float duration,
                          std::vector<float> embedding, platform::Date createdAt, platform::Date updatedAt);

    std::string id;
    std::string name;
    float duration;
    std::vector<float> embedding;
    platform::Date createdAt;
    platform::Date updatedAt;
};

struct SpeakerCreationFailure {
    std::string reason;
};
using SpeakerCreationResult = std::variant<SpeakerCreationParams, SpeakerCreationFailure>;

struct SpeakerUpdateResult {
    std::optional<std::vector<float>> updatedMainEmbedding;
    std::vector<RawEmbedding> updatedRawEmbeddings;
    float updatedDuration = 0;
    bool shouldRecalculate = false;
};

// Stateless speaker-matching functions over loose arrays, logging under "SpeakerUtilities". Embeddings pass
// the quality check when they are not empty, their magnitude is above 0.1 and every value is finite.
struct SpeakerUtilities {
    // 1 − cosine similarity in [0, 2]; +∞ (logged) for arrays of different or no length, or a zero one.
    static float cosineDistance(std::span<const float> a, std::span<const float> b);
    static bool validateEmbedding(std::span<const float> embedding, float minMagnitude);
    static AssignmentDecision shouldAssignSpeaker(float distance, float duration,
                                                  const AssignmentConfig& config);
    struct ClosestSpeaker {
        std::optional<Speaker> speaker;
        float distance;
    };
    // The first candidate strictly closer than every earlier one; none and +∞ without a finite match.
    static ClosestSpeaker findClosestSpeaker(std::span<const float> embedding,
                                             const std::vector<Speaker>& candidates);
    static SpeakerCreationResult validateSpeakerCreation(const std::string& id,
                                                         std::optional<std::string> name, float duration,
                                                         std::span<const float> embedding,
                                                         const AssignmentConfig& config);
    static std::optional<Speaker> createSpeaker(const std::string& id, std::optional<std::string> name,
                                                float duration, std::span<const float> embedding,
                                                const AssignmentConfig& config);
    // alpha × unit(current) + (1 − alpha) × unit(new), made unit length.
    static std::optional<std::vector<float>>
    updateEmbedding(std::span<const float> current, std::span<const float> newEmbedding, float alpha);
    struct AddedRawEmbedding {
        std::vector<RawEmbedding> updated;
        bool shouldRecalculate;
    };
    // Refused (none) below 1 for maxCapacity.
    static std::optional<AddedRawEmbedding>
    addRawEmbedding(const std::vector<RawEmbedding>& to, platform::Uuid segmentId,
                    std::span<const float> embedding, platform::Date timestamp, std::int64_t maxCapacity);
    struct RemovedRawEmbedding {
        std::vector<RawEmbedding> updated;
        std::optional<RawEmbedding> removed;
        bool shouldRecalculate;
    };
    static RemovedRawEmbedding removeRawEmbedding(const std::vector<RawEmbedding>& from,
                                                  const platform::Uuid& segmentId);
    static std::optional<SpeakerUpdateResult>
    updateSpeakerWithSegment(std::span<const float> currentMainEmbedding,
                             const std::vector<RawEmbedding>& currentRawEmbeddings, float currentDuration,
                             float segmentDuration, std::span<const float> segmentEmbedding,
                             platform::Uuid segmentId, float alpha, float minSegmentDuration);
    struct MergedSpeakers {
        std::vector<RawEmbedding> mergedRaw;
        float mergedDuration;
        std::optional<std::vector<float>> newMainEmbedding;
    };
    // A negative capacity counts as 0.
    static MergedSpeakers mergeSpeakers(const std::vector<RawEmbedding>& speaker1Raw, float speaker1Duration,
                                        const std::vector<RawEmbedding>& speaker2Raw, float speaker2Duration,
                                        std::int64_t maxCapacity);
    static std::optional<std::vector<float>>
    averageEmbeddings(const std::vector<std::vector<float>>& embeddings);
};

} // namespace corvenna
