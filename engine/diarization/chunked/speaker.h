#pragma once

#include "platform/date.h"
#include "platform/json.h"
#include "platform/uuid.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvenna {

// One stored per-segment embedding of a speaker, made unit length when built. Immutable.
class RawEmbedding {
public:
    RawEmbedding(platform::Uuid segmentId, std::span<const float> embedding, platform::Date timestamp);

    const platform::Uuid& segmentId() const { return segmentId_; }
    const std::vector<float>& embedding() const { return embedding_; }
    platform::Date timestamp() const { return timestamp_; }

    // {"segmentId": upper-case UUID, "embedding": [...], "timestamp": seconds since 2001}; every key
    // required, the values read back exactly as stored (not normalised).
    static RawEmbedding fromJson(const platform::Json& json, std::string_view path);
    platform::Json toJson() const;

private:
    struct Stored {};
    RawEmbedding(Stored, platform::Uuid segmentId, std::vector<float> embedding, platform::Date timestamp);

    platform::Uuid segmentId_;
    std::vector<float> embedding_;
    platform::Date timestamp_;
};

// An immutable snapshot of a speaker, safe to hand to any thread. Equal when id and name are; hashed by id.
struct SendableSpeaker {
    std::int64_t id = 0;
    std::string name;
    float duration = 0;
    std::vector<float> mainEmbedding;
    platform::Date createdAt;
    platform::Date updatedAt;

    // The name, or "Speaker #" and the id when the name is empty.
    std::string label() const;

    friend bool operator==(const SendableSpeaker& a, const SendableSpeaker& b) {
        return a.id == b.id && a.name == b.name;
    }
};

// How known speakers are loaded into a speaker database that may hold the same ids.
enum class SpeakerInitializationMode { reset, merge, overwrite, skip };

// One known voice: a unit-length main embedding, a history of at most 50 per-segment embeddings (after each
// addition) from which it is recomputed, the speech time attributed to it and its counters. A plain value;
// equal to another speaker, and hashed, by id alone.
class Speaker {
public:
    static constexpr std::size_t maxRawEmbeddings = 50;

    // No id: the text of a new random UUID; no name: the id; no times: one reading of the clock for both.
    // The embedding is stored unit length; updateCount starts at 1 with an empty history.
    Speaker(std::optional<std::string> id, std::optional<std::string> name,
            std::span<const float> currentEmbedding, float duration = 0,
            std::optional<platform::Date> createdAt = std::nullopt,
            std::optional<platform::Date> updatedAt = std::nullopt, bool isPermanent = false);

    const std::string& id() const { return id_; }

    std::string name;
    std::vector<float> currentEmbedding;
    float duration = 0; // seconds of speech
    platform::Date createdAt;
    platform::Date updatedAt;
    std::int64_t updateCount = 1;
    std::vector<RawEmbedding> rawEmbeddings; // insertion order (newest first after a cut merge)
    bool isPermanent = false;

    // Appends an entry whose energy (sum of squares) is above 0.01, first dropping the oldest when 50 or
    // more are held, and recomputes the main embedding. Weaker entries change nothing.
    void addRawEmbedding(RawEmbedding entry);
    // The unit-length mean of the history entries as long as the first one (nothing for an empty history).
    void recalculateMainEmbedding();
    // Folds in one segment: keeps it in the history, blends it into the main embedding (alpha × old +
    // (1 − alpha) × new, when the lengths agree), adds its duration and counts the update. An embedding of
    // energy 0.01 or less changes nothing.
    void updateMainEmbedding(float duration, std::span<const float> embedding, platform::Uuid segmentId,
                             float alpha);
    // Absorbs the other speaker's history (the 50 newest when together they hold more), duration and update
    // count; takes keepName when given.
    void mergeWith(const Speaker& other, std::optional<std::string> keepName = std::nullopt);
    std::optional<RawEmbedding> removeRawEmbedding(const platform::Uuid& segmentId);
    // The id read as a decimal integer, or a non-negative hash of it when it does not read as one.
    SendableSpeaker toSendable() const;

    // The nine keys "id", "name", "currentEmbedding", "duration", "createdAt", "updatedAt", "updateCount",
    // "rawEmbeddings" and "isPermanent", every one required; reading restores every field exactly as stored.
    static Speaker fromJson(const platform::Json& json, std::string_view path);
    platform::Json toJson() const;

    friend bool operator==(const Speaker& a, const Speaker& b) { return a.id_ == b.id_; }

private:
    struct Stored {};
    Speaker(Stored, std::string id);

    std::string id_;
};

} // namespace corvenna

template <> struct std::hash<corvenna::Speaker> {
    std::size_t operator()(const corvenna::Speaker& speaker) const noexcept {
        return std::hash<std::string>()(speaker.id());
    }
};

template <> struct std::hash<corvenna::SendableSpeaker> {
    std::size_t operator()(const corvenna::SendableSpeaker& speaker) const noexcept {
        return std::hash<std::int64_t>()(speaker.id);
    }
};
