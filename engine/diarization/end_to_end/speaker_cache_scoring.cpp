#include "engine/diarization/end_to_end/speaker_cache_scoring.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvenna::speaker_cache_scoring {
namespace {

constexpr float kDisabled = -std::numeric_limits<float>::infinity();

struct Entry {
    float score;
    std::int64_t index;
};

// Inserts into a list sorted from high to low, behind every entry of equal or higher score; a full list takes
// a newcomer only when it beats the last entry.
void admit(std::vector<Entry>& kept, std::size_t capacity, Entry entry) {
    if (kept.size() == capacity) {
        if (capacity == 0 || !(entry.score > kept.back().score))
            return;
        kept.pop_back();
    }
    const auto at =
        std::find_if(kept.begin(), kept.end(), [&](const Entry& e) { return e.score < entry.score; });
    kept.insert(at, entry);
}

} // namespace

void disableLowScores(std::span<float> scores, std::span<const float> predictions, std::int64_t frames,
                      std::int64_t speakers, std::int64_t minPositiveScores) {
    std::vector<std::int64_t> positive(static_cast<std::size_t>(std::max<std::int64_t>(speakers, 0)), 0);
    for (std::int64_t f = 0; f < frames; ++f) {
        for (std::int64_t s = 0; s < speakers; ++s) {
            const auto i = static_cast<std::size_t>(f * speakers + s);
            if (predictions[i] > 0.5f && scores[i] > 0)
                ++positive[static_cast<std::size_t>(s)];
        }
    }
    for (std::int64_t f = 0; f < frames; ++f) {
        for (std::int64_t s = 0; s < speakers; ++s) {
            const auto i = static_cast<std::size_t>(f * speakers + s);
            if (!(predictions[i] > 0.5f) || std::isnan(scores[i]))
                scores[i] = kDisabled;
            else if (scores[i] <= 0 && positive[static_cast<std::size_t>(s)] >= minPositiveScores)
                scores[i] = kDisabled;
        }
    }
}

void boostTopKScores(std::span<float> scores, std::int64_t frames, std::int64_t speakers, std::int64_t k,
                     float boost) {
    k = std::min(k, frames);
    if (k <= 0 || frames <= 0 || speakers <= 0)
        return;
    std::vector<Entry> kept;
    kept.reserve(static_cast<std::size_t>(k) + 1);
    for (std::int64_t s = 0; s < speakers; ++s) {
        kept.clear();
        for (std::int64_t f = 0; f < frames; ++f) {
            const float score = scores[static_cast<std::size_t>(f * speakers + s)];
            if (score == kDisabled || std::isnan(score))
                continue;
            admit(kept, static_cast<std::size_t>(k), {score, f});
        }
        for (const auto& entry : kept)
            scores[static_cast<std::size_t>(entry.index * speakers + s)] += boost;
    }
}

std::vector<std::optional<std::int64_t>> topKIndices(std::span<const float> scores, std::int64_t frames,
                                                     std::int64_t speakers, std::int64_t k,
                                                     std::int64_t silenceFrames) {
    if (k < 1)
        return {};
    const auto capacity = static_cast<std::size_t>(std::min<std::int64_t>(k, frames * speakers));
    std::vector<Entry> kept;
    kept.reserve(capacity + 1);
    for (std::int64_t s = 0; s < speakers; ++s) {
        for (std::int64_t f = 0; f < frames; ++f) {
            const float score = scores[static_cast<std::size_t>(f * speakers + s)];
            admit(kept, capacity, {std::isnan(score) ? kDisabled : score, f + frames * s});
        }
    }
    // Unfilled slots and −∞ entries sort last (as the largest index would).
    constexpr auto none = std::numeric_limits<std::int64_t>::max();
    std::vector<std::int64_t> entries(static_cast<std::size_t>(k), none);
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (kept[i].score != kDisabled)
            entries[i] = kept[i].index;
    }
    std::sort(entries.begin(), entries.end());
    std::vector<std::optional<std::int64_t>> slots;
    slots.reserve(entries.size());
    for (const auto entry : entries) {
        const auto frame = entry == none ? frames : entry % frames;
        slots.push_back(frame >= frames - silenceFrames ? std::nullopt : std::optional(frame));
    }
    return slots;
}

std::vector<std::optional<std::int64_t>> selectCacheSlots(std::vector<float> scores,
                                                          std::span<const float> predictions,
                                                          std::int64_t frames, std::int64_t speakers,
                                                          const CacheSelection& selection) {
    constexpr float kLn2 = 0.6931472f;
    constexpr float kLn4 = 1.3862944f;
    const std::int64_t quota = selection.cacheLength / speakers - selection.silenceFramesPerSpeaker;
    const auto share = [&](float rate) {
        return static_cast<std::int64_t>(rate * static_cast<float>(quota));
    };
    disableLowScores(scores, predictions, frames, speakers, share(selection.minPosScoresRate));
    for (std::int64_t f = selection.cacheLength; f < frames; ++f) {
        for (std::int64_t s = 0; s < speakers; ++s)
            scores[static_cast<std::size_t>(f * speakers + s)] += selection.boostLatest;
    }
    boostTopKScores(scores, frames, speakers, share(selection.strongBoostRate), kLn4);
    boostTopKScores(scores, frames, speakers, share(selection.weakBoostRate), kLn2);
    const std::int64_t padded = frames + selection.silenceFramesPerSpeaker;
    scores.resize(static_cast<std::size_t>(padded * speakers), std::numeric_limits<float>::infinity());
    return topKIndices(scores, padded, speakers, selection.cacheLength, selection.silenceFramesPerSpeaker);
}

} // namespace corvenna::speaker_cache_scoring
