#include "engine/diarization/chunked/speaker_utilities.h"

#include "engine/diarization/common/vdsp_operations.h"
#include "engine/foundation/app_logger.h"
#include "engine/foundation/number_text.h"
#include "engine/foundation/vector_ops.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvenna {
namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kQualityMagnitude = 0.1f;

const AppLogger& logger() {
    static const AppLogger shared("SpeakerUtilities");
    return shared;
}

} // namespace

SpeakerCreationParams::SpeakerCreationParams(std::string idValue, std::optional<std::string> nameValue,
                                             float durationValue, std::vector<float> embeddingValue,
                                             platform::Date createdAtValue, platform::Date updatedAtValue)
    : id(std::move(idValue)), name(nameValue ? std::move(*nameValue) : "Speaker " + this->id),
      duration(durationValue), embedding(std::move(embeddingValue)), createdAt(createdAtValue),
      updatedAt(updatedAtValue) {}

float SpeakerUtilities::cosineDistance(std::span<const float> a, std::span<const float> b) {
    if (a.size() != b.size() || a.empty()) {
        logger().error("Invalid embeddings: a.count=" + std::to_string(a.size()) +
                       ", b.count=" + std::to_string(b.size()));
        return kInfinity;
    }
    const float dot = vector_ops::dot(a, b);
    const float sa = vector_ops::dot(a, a);
    const float sb = vector_ops::dot(b, b);
    if (!(sa > 0) || !(sb > 0)) {
        logger().warning("Zero magnitude embedding detected");
        return kInfinity;
    }
    float similarity;
    if (std::fabs(sa - 1) <= 0.001f && std::fabs(sb - 1) <= 0.001f) {
        similarity = dot;
    } else {
        const float na = std::sqrt(sa);
        const float nb = std::sqrt(sb);
        if (!(na > 0) || !(nb > 0)) {
            logger().warning("Zero magnitude after normalization guard");
            return kInfinity;
        }
        similarity = dot / (na * nb);
    }
    if (similarity <= -1)
        return 2;
    return 1 - std::min(similarity, 1.0f);
}

bool SpeakerUtilities::validateEmbedding(std::span<const float> embedding, float minMagnitude) {
    if (embedding.empty()) {
        logger().error("Empty embedding");
        return false;
    }
    const float magnitude = std::sqrt(vector_ops::dot(embedding, embedding));
    if (!(magnitude > minMagnitude)) {
        logger().warning("Low magnitude embedding: " + number_text::shortest(magnitude));
        return false;
    }
    if (std::any_of(embedding.begin(), embedding.end(), [](float x) { return !std::isfinite(x); })) {
        logger().error("Embedding contains NaN or Inf");
        return false;
    }
    return true;
}

AssignmentDecision SpeakerUtilities::shouldAssignSpeaker(float distance, float duration,
                                                         const AssignmentConfig& config) {
    const float confidence = 1 - distance;
    if (distance < 0.2f)
        return {true, duration >= config.minSpeakerDuration, confidence, "Very high confidence match"};
    if (distance < config.maxDistanceForAssignment && duration >= config.minSegmentDuration)
        return {true, duration >= config.minSpeakerDuration && distance <= config.maxDistanceForUpdate,
                confidence, "Sufficient confidence and duration"};
    if (distance >= config.maxDistanceForAssignment)
        return {false, false, confidence, "Distance too far"};
    return {false, false, confidence, "Duration too short"};
}

SpeakerUtilities::ClosestSpeaker
SpeakerUtilities::findClosestSpeaker(std::span<const float> embedding,
                                     const std::vector<Speaker>& candidates) {
    ClosestSpeaker best{std::nullopt, kInfinity};
    for (const auto& candidate : candidates) {
        const float distance = cosineDistance(embedding, candidate.currentEmbedding);
        if (distance < best.distance) {
            best.speaker = candidate;
            best.distance = distance;
        }
    }
    return best;
}

SpeakerCreationResult SpeakerUtilities::validateSpeakerCreation(const std::string& id,
                                                                std::optional<std::string> name,
                                                                float duration,
                                                                std::span<const float> embedding,
                                                                const AssignmentConfig& config) {
    if (!(duration >= config.minSpeakerDuration))
        return SpeakerCreationFailure{"Duration " + number_text::shortest(duration) + " < minimum " +
                                      number_text::shortest(config.minSpeakerDuration)};
    if (!validateEmbedding(embedding, kQualityMagnitude))
        return SpeakerCreationFailure{"Invalid embedding: failed quality checks"};
    const auto createdAt = platform::Date::now();
    const auto updatedAt = platform::Date::now();
    return SpeakerCreationParams(id, std::move(name), duration, VDSPOperations::l2Normalize(embedding),
                                 createdAt, updatedAt);
}

std::optional<Speaker> SpeakerUtilities::createSpeaker(const std::string& id, std::optional<std::string> name,
                                                       float duration, std::span<const float> embedding,
                                                       const AssignmentConfig& config) {
    const auto result = validateSpeakerCreation(id, std::move(name), duration, embedding, config);
    if (const auto* failure = std::get_if<SpeakerCreationFailure>(&result)) {
        logger().error("Failed to create speaker: " + failure->reason);
        return std::nullopt;
    }
    const auto& params = std::get<SpeakerCreationParams>(result);
    return Speaker(params.id, params.name, params.embedding, params.duration, params.createdAt,
                   params.updatedAt, false);
}

std::optional<std::vector<float>> SpeakerUtilities::updateEmbedding(std::span<const float> current,
                                                                    std::span<const float> newEmbedding,
                                                                    float alpha) {
    if (current.empty() || current.size() != newEmbedding.size() ||
        !validateEmbedding(newEmbedding, kQualityMagnitude)) {
        logger().error("Invalid embeddings for update");
        return std::nullopt;
    }
    const auto a = VDSPOperations::l2Normalize(current);
    const auto b = VDSPOperations::l2Normalize(newEmbedding);
    std::vector<float> blended(a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        blended[i] = alpha * a[i] + (1 - alpha) * b[i];
    return VDSPOperations::l2Normalize(blended);
}

std::optional<SpeakerUtilities::AddedRawEmbedding>
SpeakerUtilities::addRawEmbedding(const std::vector<RawEmbedding>& to, platform::Uuid segmentId,
                                  std::span<const float> embedding, platform::Date timestamp,
                                  std::int64_t maxCapacity) {
    if (maxCapacity < 1 || !validateEmbedding(embedding, kQualityMagnitude)) {
        logger().warning("Invalid embedding for segment " + segmentId.string());
        return std::nullopt;
    }
    RawEmbedding entry(segmentId, embedding, timestamp);
    auto updated = to;
    if (static_cast<std::int64_t>(updated.size()) >= maxCapacity)
        updated.erase(updated.begin());
    const bool shouldRecalculate = updated.size() > 1;
    updated.push_back(std::move(entry));
    return AddedRawEmbedding{std::move(updated), shouldRecalculate};
}

SpeakerUtilities::RemovedRawEmbedding
SpeakerUtilities::removeRawEmbedding(const std::vector<RawEmbedding>& from, const platform::Uuid& segmentId) {
    auto updated = from;
    const auto found = std::find_if(updated.begin(), updated.end(), [&](const RawEmbedding& entry) {
        return entry.segmentId() == segmentId;
    });
    if (found == updated.end())
        return {std::move(updated), std::nullopt, false};
    RawEmbedding removed = *found;
    updated.erase(found);
    const bool remaining = !updated.empty();
    return {std::move(updated), std::move(removed), remaining};
}

std::optional<SpeakerUpdateResult> SpeakerUtilities::updateSpeakerWithSegment(
    std::span<const float> currentMainEmbedding, const std::vector<RawEmbedding>& currentRawEmbeddings,
    float currentDuration, float segmentDuration, std::span<const float> segmentEmbedding,
    platform::Uuid segmentId, float alpha, float minSegmentDuration) {
    if (!(segmentDuration >= minSegmentDuration) || !validateEmbedding(segmentEmbedding, kQualityMagnitude))
        return std::nullopt;
    const auto unit = VDSPOperations::l2Normalize(segmentEmbedding);
    auto added = addRawEmbedding(currentRawEmbeddings, segmentId, unit, platform::Date::now(), 50);
    if (!added)
        return std::nullopt;
    SpeakerUpdateResult result;
    result.updatedMainEmbedding = updateEmbedding(currentMainEmbedding, unit, alpha);
    result.updatedRawEmbeddings = std::move(added->updated);
    result.updatedDuration = currentDuration + segmentDuration;
    result.shouldRecalculate = added->shouldRecalculate;
    return result;
}

SpeakerUtilities::MergedSpeakers SpeakerUtilities::mergeSpeakers(const std::vector<RawEmbedding>& speaker1Raw,
                                                                 float speaker1Duration,
                                                                 const std::vector<RawEmbedding>& speaker2Raw,
                                                                 float speaker2Duration,
                                                                 std::int64_t maxCapacity) {
    std::vector<RawEmbedding> merged = speaker1Raw;
    merged.insert(merged.end(), speaker2Raw.begin(), speaker2Raw.end());
    const auto capacity = static_cast<std::size_t>(std::max<std::int64_t>(0, maxCapacity));
    if (merged.size() > capacity) {
        std::stable_sort(merged.begin(), merged.end(), [](const RawEmbedding& a, const RawEmbedding& b) {
            return a.timestamp() > b.timestamp();
        });
        merged.erase(merged.begin() + static_cast<std::ptrdiff_t>(capacity), merged.end());
    }
    std::vector<std::vector<float>> embeddings;
    embeddings.reserve(merged.size());
    for (const auto& entry : merged)
        embeddings.push_back(entry.embedding());
    return {std::move(merged), speaker1Duration + speaker2Duration, averageEmbeddings(embeddings)};
}

std::optional<std::vector<float>>
SpeakerUtilities::averageEmbeddings(const std::vector<std::vector<float>>& embeddings) {
    if (embeddings.empty() || embeddings.front().empty())
        return std::nullopt;
    const std::size_t n = embeddings.front().size();
    std::vector<float> sum(n, 0.0f);
    std::size_t count = 0;
    for (const auto& embedding : embeddings) {
        if (embedding.size() != n)
            continue;
        for (std::size_t i = 0; i < n; ++i)
            sum[i] += embedding[i];
        ++count;
    }
    for (auto& value : sum)
        value /= static_cast<float>(count);
    return VDSPOperations::l2Normalize(sum);
}

} // namespace corvenna
